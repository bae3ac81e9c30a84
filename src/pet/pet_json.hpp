#pragma once
// Strict reading of the pet files ("pet.json", "manifest.json", the official catalogue):
// a known key given twice or with a value of another JSON type makes the record
// unreadable; unknown keys are ignored; maps of state names keep a repeated name's
// last value. Also the pretty layout that "pet.json" is written in.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qv::pet::pjson {

template <class T>
using Read = std::expected<T, std::string>;

// Parses one JSON text (nesting at most 128 deep), noting on every object the keys
// that occurred more than once. The error is the reader's description.
Read<Json> parse_noting_repeats(std::string_view text);

// True for the key under which the repeats of an object are noted; map readers skip it.
bool is_repeat_note(std::string_view key);

// The fields of one record object. Each accessor fails when the key was repeated
// or holds another JSON type; "required" ones also when the key is absent.
Read<const Json*> record(const Json& value);
Read<std::string> required_text(const Json& object, std::string_view key);
Read<std::optional<std::string>> optional_text(const Json& object, std::string_view key);
// Text or null; absent and null both give nullopt.
Read<std::optional<std::string>> optional_nullable_text(const Json& object, std::string_view key);
Read<double> required_number(const Json& object, std::string_view key);
Read<double> number_or(const Json& object, std::string_view key, double fallback);
Read<const Json*> required_object(const Json& object, std::string_view key);
// nullptr when absent.
Read<const Json*> optional_object(const Json& object, std::string_view key);
Read<const Json*> required_array(const Json& object, std::string_view key);

}  // namespace qv::pet::pjson
