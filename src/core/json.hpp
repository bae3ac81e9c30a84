#pragma once
// One place for the JSON rules of replies, events and stored documents:
// compact text; records in declaration order; free-form values with object keys in
// ascending byte order at every depth; integers in full; floating-point values in the
// shortest form that reads back exactly; NaN and infinities as null.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv {

// nlohmann::json keeps objects in a std::map<std::string, ...>, whose order is the
// byte order of the keys: exactly the order free-form values are written in.
using Json = nlohmann::json;

// Already written compact JSON text (a reply's data, a record).
struct JsonText {
  std::string text;
  static JsonText null() { return JsonText{"null"}; }
};

namespace json {

void append_string(std::string& out, std::string_view text);
void append_i64(std::string& out, std::int64_t v);
void append_u64(std::string& out, std::uint64_t v);
void append_f64(std::string& out, double v);
void append_bool(std::string& out, bool v);
// A free-form value, keys sorted at every depth.
void append_free(std::string& out, const Json& value);
std::string free_text(const Json& value);
std::string string_text(std::string_view text);
// The bytes of a file or upload as an array of numbers 0 to 255, written in one pass.
void append_bytes(std::string& out, std::span<const std::uint8_t> bytes);

// Parses one JSON text (nesting deeper than 128 levels refused). The error is a reason text.
std::expected<Json, std::string> parse(std::string_view text);
// Checks that `text` is one well-formed JSON value, nesting at most `max_depth` deep.
std::optional<std::string> validate(std::string_view text, int max_depth = 128);

// How a JSON reader names an unexpected value in its refusals:
// null, boolean `true`, integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe_unexpected(const Json& value);

// Writes one record: keys in the order they are written, every key always present.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  ObjectWriter& str(std::string_view key, std::string_view v) { k(key); append_string(out_, v); return *this; }
  ObjectWriter& opt_str(std::string_view key, const std::optional<std::string>& v) {
    k(key); if (v) append_string(out_, *v); else out_ += "null"; return *this;
  }
  ObjectWriter& boolean(std::string_view key, bool v) { k(key); append_bool(out_, v); return *this; }
  ObjectWriter& i64(std::string_view key, std::int64_t v) { k(key); append_i64(out_, v); return *this; }
  ObjectWriter& opt_i64(std::string_view key, std::optional<std::int64_t> v) {
    k(key); if (v) append_i64(out_, *v); else out_ += "null"; return *this;
  }
  ObjectWriter& u64(std::string_view key, std::uint64_t v) { k(key); append_u64(out_, v); return *this; }
  ObjectWriter& opt_u64(std::string_view key, std::optional<std::uint64_t> v) {
    k(key); if (v) append_u64(out_, *v); else out_ += "null"; return *this;
  }
  ObjectWriter& f64(std::string_view key, double v) { k(key); append_f64(out_, v); return *this; }
  ObjectWriter& opt_f64(std::string_view key, std::optional<double> v) {
    k(key); if (v) append_f64(out_, *v); else out_ += "null"; return *this;
  }
  ObjectWriter& null(std::string_view key) { k(key); out_ += "null"; return *this; }
  ObjectWriter& free(std::string_view key, const Json& v) { k(key); append_free(out_, v); return *this; }
  ObjectWriter& raw(std::string_view key, std::string_view json_text) { k(key); out_ += json_text; return *this; }
  // Opens the value of `key` for the caller to write directly into the text.
  std::string& value(std::string_view key) { k(key); return out_; }
  ObjectWriter& str_list(std::string_view key, const std::vector<std::string>& v);
  void end() { out_.push_back('}'); }

 private:
  void k(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    append_string(out_, key);
    out_.push_back(':');
  }
  std::string& out_;
  bool first_ = true;
};

// Writes a list of records with `write(out, element)`.
template <class Range, class Fn>
void append_list(std::string& out, const Range& items, Fn&& write) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    write(out, item);
  }
  out.push_back(']');
}

}  // namespace json
}  // namespace qv
