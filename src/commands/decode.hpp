#pragma once
// Reading a call's argument object: the object is scanned once into key -> raw text
// spans (no tree is built), then each argument is decoded from its span by its kind.
// Byte arrays are decoded straight from the text, never through one node per byte.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/command_table.hpp"

namespace qv::commands {

// The argument payload of one call: JSON text, or raw bytes (which no command takes).
struct CallPayload {
  std::string text;
  bool raw_bytes = false;

  static CallPayload json(std::string text) { return CallPayload{std::move(text), false}; }
  static CallPayload bytes() { return CallPayload{{}, true}; }
};

class ArgObject {
 public:
  // Fails with a reason when the text is not one well-formed JSON value.
  static std::expected<ArgObject, std::string> scan(std::string_view text);
  bool is_object() const { return is_object_; }
  // The raw text of the key's value (the last one when the key was sent twice).
  const std::string_view* find(std::string_view key) const;

 private:
  bool is_object_ = false;
  std::vector<std::pair<std::string, std::string_view>> members_;
};

// Decodes one payload argument; the error is the complete refusal text
// "invalid args `{key}` for command `{name}`: {reason}".
std::expected<ArgValue, std::string> decode_argument(std::string_view command, const ParamSpec& param,
                                                     const ArgObject* object, bool raw_bytes);

// Byte array from its JSON text; the error is the reason.
std::expected<std::vector<std::uint8_t>, std::string> decode_bytes(std::string_view text);

}  // namespace qv::commands
