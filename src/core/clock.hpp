#pragma once
#include <chrono>
#include <string>

namespace qv {

// Current UTC time as RFC 3339 text with milliseconds and "Z": 2026-12-15T08:30:00.123Z
std::string now_timestamp();
std::string format_timestamp(std::chrono::system_clock::time_point t);
// A random version-4 UUID in its lower-case 36-character text form.
std::string new_id();
// Fills `out` with bytes from the kernel's random source.
void random_bytes(void* out, std::size_t n);
// `bytes` random bytes as lower-case hexadecimal text (tokens, nonces, boundaries).
std::string random_hex(std::size_t bytes);

}  // namespace qv
