#pragma once
// Unicode helpers for UTF-8 text: lengths the program counts "in characters" are
// counted in Unicode scalar values.
#include <cstddef>
#include <string>
#include <string_view>

namespace qv::text {

// Length of the well-formed UTF-8 sequence starting at `i`, or 0 if it is not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);
// How many bytes starting at `i` one replacement character stands for (at least 1).
std::size_t utf8_invalid_span(std::string_view s, std::size_t i);
bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view bytes);

// Number of Unicode scalar values (an invalid byte counts as one).
std::size_t scalar_length(std::string_view s);
// The first `n` scalar values.
std::string_view take_scalars(std::string_view s, std::size_t n);

// Decodes the scalar at `i` and advances `i`; U+FFFD for an invalid byte.
char32_t next_scalar(std::string_view s, std::size_t& i);
void append_scalar(std::string& out, char32_t c);

bool is_white_space(char32_t c);  // the Unicode White_Space property, U+3000 included
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_blank(std::string_view s);

// Unicode lower-casing (for comparisons only).
std::string to_lower(std::string_view s);

}  // namespace qv::text
