/*
 * Reads the pet JSON files strictly. parse_noting_repeats runs the library parser with a callback
 * that keeps, for each open object, a set of keys seen and a list of repeats; when the object
 * ends, the repeats are stored under a reserved key. Every field accessor goes through lookup,
 * which consults that note before the key itself. Failures are short texts that name the key.
 */
#include "pet/pet_json.hpp"

#include <set>
#include <vector>

namespace qv::pet::pjson {

namespace {

// No key read from a file can be mistaken for it unless the file spells it out, and a
// file that does only makes its own record unreadable.
constexpr std::string_view kRepeatNote{"\0qv:repeated", 12};

// Backquotes the key for messages, e.g. `name`.
std::string quoted(std::string_view key) { return "`" + std::string(key) + "`"; }

bool repeated(const Json& object, std::string_view key) {
  const auto it = object.find(std::string(kRepeatNote));
  // Only an array note written by the parser counts; an object without repeats has no note at all.
  if (it == object.end() || !it->is_array()) return false;
  for (const auto& k : *it)
    if (k.is_string() && k.get_ref<const std::string&>() == key) return true;
  return false;
}

// The value of a known key: nullptr when absent, an error when given twice.
Read<const Json*> lookup(const Json& object, std::string_view key) {
  // The repeat test comes first, so a repeated key fails even when its last value has the right
  // type.
  if (repeated(object, key)) return std::unexpected("duplicate field " + quoted(key));
  const auto it = object.find(std::string(key));
  if (it == object.end()) return nullptr;
  return &*it;
}

std::string invalid_type(std::string_view key, const Json& v, std::string_view expected) {
  return "invalid type: " + json::describe_unexpected(v) + ", expected " + std::string(expected) + " at " + quoted(key);
}

}  // namespace

Read<Json> parse_noting_repeats(std::string_view text) {
  // A text that json::validate refuses with the limit of 128 never reaches the parser; the
  // validator's message becomes the error.
  if (auto bad = json::validate(text, 128)) return std::unexpected(*bad);
  std::vector<std::set<std::string>> seen;
  std::vector<std::vector<std::string>> repeats;
  // The stacks grow and shrink with object_start and object_end, so a nested object's keys are
  // compared only with its siblings. {"a":{"a":1}} has no repeat, while {"a":1,"a":2} notes "a"
  // once for each extra occurrence.
  auto note = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        repeats.emplace_back();
        break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (!seen.back().insert(key).second) repeats.back().push_back(key);
        break;
      }
      case Json::parse_event_t::object_end:
        // Here parsed is the finished object, so the note lands on the object in which the keys
        // repeated.
        if (!repeats.back().empty()) parsed[std::string(kRepeatNote)] = repeats.back();
        seen.pop_back();
        repeats.pop_back();
        break;
      default: break;
    }
    // Returning true keeps every value in the result.
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), note);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

bool is_repeat_note(std::string_view key) { return key == kRepeatNote; }

Read<const Json*> record(const Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + json::describe_unexpected(value) + ", expected a map");
  return &value;
}

Read<std::string> required_text(const Json& object, std::string_view key) {
  auto v = lookup(object, key);
  if (!v) return std::unexpected(v.error());
  // An absent key gives "missing field `key`". A value of another type gives "invalid type:
  // <description>, expected a string at `key`".
  if (!*v) return std::unexpected("missing field " + quoted(key));
  if (!(*v)->is_string()) return std::unexpected(invalid_type(key, **v, "a string"));
  return (*v)->get<std::string>();
}

Read<std::optional<std::string>> optional_text(const Json& object, std::string_view key) {
  auto v = lookup(object, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::string>{};
  if (!(*v)->is_string()) return std::unexpected(invalid_type(key, **v, "a string"));
  return std::optional<std::string>((*v)->get<std::string>());
}

Read<std::optional<std::string>> optional_nullable_text(const Json& object, std::string_view key) {
  auto v = lookup(object, key);
  if (!v) return std::unexpected(v.error());
  // A null value is treated like an absent one, so callers cannot tell the two apart.
  if (!*v || (*v)->is_null()) return std::optional<std::string>{};
  if (!(*v)->is_string()) return std::unexpected(invalid_type(key, **v, "a string or null"));
  return std::optional<std::string>((*v)->get<std::string>());
}

Read<double> required_number(const Json& object, std::string_view key) {
  auto v = lookup(object, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected("missing field " + quoted(key));
  // Any JSON number passes, integer or not, and is read as a double.
  if (!(*v)->is_number()) return std::unexpected(invalid_type(key, **v, "f64"));
  return (*v)->get<double>();
}

Read<double> number_or(const Json& object, std::string_view key, double fallback) {
  auto v = lookup(object, key);
  if (!v) return std::unexpected(v.error());
  // The fallback is used only when the key is absent; a present null is a type error.
  if (!*v) return fallback;
  if (!(*v)->is_number()) return std::unexpected(invalid_type(key, **v, "f64"));
  return (*v)->get<double>();
}

Read<const Json*> required_object(const Json& object, std::string_view key) {
  // Errors from optional_object pass through unchanged; only a successful nullptr becomes a
  // missing-field error.
  auto v = optional_object(object, key);
  if (v && !*v) return std::unexpected("missing field " + quoted(key));
  return v;
}

Read<const Json*> optional_object(const Json& object, std::string_view key) {
  auto v = lookup(object, key);
  if (!v) return std::unexpected(v.error());
  if (*v && !(*v)->is_object()) return std::unexpected(invalid_type(key, **v, "a map"));
  return *v;
}

Read<const Json*> required_array(const Json& object, std::string_view key) {
  auto v = lookup(object, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected("missing field " + quoted(key));
  if (!(*v)->is_array()) return std::unexpected(invalid_type(key, **v, "a sequence"));
  return *v;
}

}  // namespace qv::pet::pjson
