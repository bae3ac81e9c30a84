#pragma once
// Large byte arrays between the page and the command entry without a JSON number
// array in between: arguments arrive as binary and are handed to the command as its
// byte vector; a reply whose data is a byte array leaves as the bytes themselves.
// The command's JSON semantics and every refusal text stay those of the entry.
#include <cstdint>
#include <functional>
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

// The answer of a call; with `bytes`, the text holds the bytes of a byte-array reply
// (the command succeeded and its data is that array).
struct CallOutcome {
  commands::CallAnswer answer;
  bool bytes = false;
};
using OutcomeResponder = std::function<void(CallOutcome)>;

// True when the command answers a list of byte values.
bool replies_bytes(std::string_view name);

// Runs one call whose `binary` arguments were taken out of `args_json`. A synchronous
// command whose byte parameters match gets the vectors directly, and with `bytes_reply`
// its byte-array data comes back as bytes; any other call is answered through the entry
// with the bytes put back into the JSON object.
void invoke_with_binary(commands::CommandEntry& entry, AppHandle& app, std::string_view name, std::string args_json,
                        std::vector<BinaryArg> binary, bool bytes_reply, const OutcomeResponder& respond);

// The JSON object text with each binary argument added as an array of numbers.
std::string splice_binary_args(std::string_view args_json, const std::vector<BinaryArg>& binary);

// When `text` is a JSON array of integers 0 to 255, rewrites it in place to those bytes
// and answers true; otherwise leaves it unchanged.
bool json_bytes_in_place(std::string& text);

}  // namespace qv::desktop
