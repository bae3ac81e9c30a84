#pragma once
// Large byte arrays between the page and the command entry without a JSON number
// array in between: arguments arrive as binary and are handed to the command as its
// byte vector; a reply whose data is a byte array leaves as the bytes themselves.
// The command's JSON semantics and every refusal text stay those of the entry.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app_handle.hpp"
#include "commands/entry.hpp"

namespace qv::desktop {

struct BinaryArg {
  std::string key;
  std::vector<std::uint8_t> bytes;
};

// Bytes kept alive by whatever holds them (a reply text, a byte vector), shared, not
// copied, until the page has fetched them.
struct SharedBytes {
  std::shared_ptr<const void> owner;
  const char* data = nullptr;
  std::size_t size = 0;
  static SharedBytes of(std::string text);
  static SharedBytes of(std::vector<std::uint8_t> bytes);
  std::string_view view() const { return {data, size}; }
};

// The answer of a call; with `bytes`, the command succeeded and its data is that byte
// array (`answer` then says nothing).
struct CallOutcome {
  commands::CallAnswer answer;
  std::optional<SharedBytes> bytes;
};
using OutcomeResponder = std::function<void(CallOutcome)>;

// True when the command answers a list of byte values.
bool replies_bytes(std::string_view name);

// Runs one call whose `binary` arguments were taken out of `args_json`. A synchronous
// command whose byte parameters match gets the vectors directly, and with `bytes_reply`
// its byte-array data comes back as bytes: from the command's byte-level producer when
// it has one (no number text is written), else from its JSON array. Any other call is
// answered through the entry with the bytes put back into the JSON object.
void invoke_with_binary(commands::CommandEntry& entry, AppHandle& app, std::string_view name, std::string args_json,
                        std::vector<BinaryArg> binary, bool bytes_reply, const OutcomeResponder& respond);

// The JSON object text with each binary argument added as an array of numbers.
std::string splice_binary_args(std::string_view args_json, const std::vector<BinaryArg>& binary);

// When `text` is a JSON array of integers 0 to 255, rewrites it in place to those bytes
// and answers true; otherwise leaves it unchanged.
bool json_bytes_in_place(std::string& text);

}  // namespace qv::desktop
