/*
 * Turns a call's JSON argument text into typed argument values. ArgObject::scan first validates
 * the whole text, then walks the top-level object once with skip_value, recording each key with
 * the raw span of its value. decode_argument later looks a parameter up in that table, and
 * decode_value parses only that span according to the parameter's kind. Byte arrays skip the JSON
 * reader: decode_bytes reads plain decimal elements straight from the text and uses the reader
 * only to describe the first bad element. Every refusal goes through wrap, so the message names
 * both the key and the command.
 */
#include "commands/decode.hpp"

#include <cstring>
#include <limits>

namespace qv::commands {

namespace {

// Only the four JSON whitespace characters count, and it stops at end, so callers must still check
// p against end before reading.
void skip_ws(const char*& p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
}

// Advances over one already-validated JSON value.
void skip_value(const char*& p, const char* end) {
  skip_ws(p, end);
  if (p >= end) return;
  // Relies on text already passed by json::validate: a backslash and the character after it are
  // stepped over together, so an escaped quote does not end the string, and the closing quote is
  // then passed.
  if (*p == '"') {
    ++p;
    while (p < end && *p != '"') p += (*p == '\\') ? 2 : 1;
    ++p;
    return;
  }
  // Braces and brackets are counted together, which is enough for validated text; strings inside
  // are skipped whole so a brace in a string leaves depth alone. For {"a":[1]} depth goes 1, 2, 1,
  // 0 and p stops just past the last brace.
  if (*p == '{' || *p == '[') {
    int depth = 0;
    while (p < end) {
      const char c = *p;
      if (c == '"') {
        ++p;
        while (p < end && *p != '"') p += (*p == '\\') ? 2 : 1;
        ++p;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      else if (c == '}' || c == ']') {
        if (--depth == 0) {
          ++p;
          return;
        }
      }
      ++p;
    }
    return;
  }
  while (p < end && *p != ',' && *p != '}' && *p != ']' && *p != ' ' && *p != '\n' && *p != '\r' && *p != '\t') ++p;
}

// Every error leaving decode_argument passes through here, so the key is always quoted before the
// command name.
std::string wrap(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out.append(key);
  out += "` for command `";
  out.append(command);
  out += "`: ";
  out.append(reason);
  return out;
}

// Exceptions are enabled in the reader, so a malformed span throws; the throw is caught here and
// callers only ever see its message as the reason.
std::expected<Json, std::string> parse_span(std::string_view span) {
  try {
    return Json::parse(span.begin(), span.end(), nullptr, true, false);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Bytes are handled before any parsing so they never become a tree of nodes; every other kind
// parses its span once and then checks the JSON type. A wrong type gives invalid_type, while the
// right type out of range gives invalid_value.
std::expected<ArgValue, std::string> decode_value(const ParamSpec& param, std::string_view span) {
  if (param.kind == ArgKind::Bytes) {
    auto b = decode_bytes(span);
    if (!b) return std::unexpected(b.error());
    return ArgValue(std::move(*b));
  }
  auto parsed = parse_span(span);
  if (!parsed) return std::unexpected(parsed.error());
  Json& v = *parsed;
  switch (param.kind) {
    case ArgKind::Text:
    case ArgKind::OptText:
      if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
      return ArgValue(std::move(v.get_ref<std::string&>()));
    case ArgKind::Boolean:
      if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
      return ArgValue(v.get<bool>());
    // An unsigned number above INT64_MAX, such as 9223372036854775808, has the right type but is
    // out of range, so it is a bad value; floats and non-numbers are a bad type.
    case ArgKind::Integer:
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::unexpected(invalid_value(v, "i64"));
      if (v.is_number_integer()) return ArgValue(v.get<std::int64_t>());
      return std::unexpected(invalid_type(v, "i64"));
    // A negative integer such as -1 is still an integer, so it is reported as a bad value rather
    // than a bad type.
    case ArgKind::Count:
      if (v.is_number_unsigned()) return ArgValue(v.get<std::uint64_t>());
      if (v.is_number_integer()) return std::unexpected(invalid_value(v, "u64"));
      return std::unexpected(invalid_type(v, "u64"));
    // Stored as a 64-bit count but limited to the u32 range, so 4294967296 is refused as a bad
    // value. A missing key or null never gets here, because decode_argument returns monostate
    // first.
    case ArgKind::OptCount:
      if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
          return std::unexpected(invalid_value(v, "u32"));
        return ArgValue(v.get<std::uint64_t>());
      }
      if (v.is_number_integer()) return std::unexpected(invalid_value(v, "u32"));
      return std::unexpected(invalid_type(v, "u32"));
    case ArgKind::OptNumber:
      if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
      return ArgValue(v.get<double>());
    case ArgKind::AnyJson: return ArgValue(std::move(v));
    // Checks run in this order: element type, minimum length, both element types, then excess
    // length. So ["a","b","c"] passes the string checks and is then refused for its length of 3.
    case ArgKind::TextPairs: {
      if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
      TextPairs pairs;
      pairs.reserve(v.size());
      for (auto& e : v) {
        if (!e.is_array()) return std::unexpected(invalid_type(e, "a tuple of size 2"));
        if (e.size() < 2) return std::unexpected(invalid_length(e.size(), "a tuple of size 2"));
        if (!e[0].is_string()) return std::unexpected(invalid_type(e[0], "a string"));
        if (!e[1].is_string()) return std::unexpected(invalid_type(e[1], "a string"));
        if (e.size() > 2) return std::unexpected(invalid_length(e.size(), "fewer elements in array"));
        pairs.emplace_back(std::move(e[0].get_ref<std::string&>()), std::move(e[1].get_ref<std::string&>()));
      }
      return ArgValue(std::move(pairs));
    }
    // Record, RecordList and Enum dereference the schema pointer from the descriptor, so a
    // ParamSpec of these kinds must set it.
    case ArgKind::Record: {
      auto r = read_record(*param.record, v);
      if (!r) return std::unexpected(r.error());
      return ArgValue(std::move(*r));
    }
    case ArgKind::RecordList: {
      auto r = read_record_list(*param.record, v);
      if (!r) return std::unexpected(r.error());
      return ArgValue(std::move(*r));
    }
    case ArgKind::Enum: {
      auto r = read_enum(*param.enumeration, v);
      if (!r) return std::unexpected(r.error());
      return ArgValue(std::move(*r));
    }
    // Bytes returned earlier; this case only keeps the switch complete and falls through to the
    // generic refusal.
    case ArgKind::Bytes: break;
  }
  return std::unexpected(std::string("unsupported argument kind"));
}

// Only these three kinds accept a missing key or null; every other kind must be present.
bool is_optional(ArgKind k) { return k == ArgKind::OptText || k == ArgKind::OptCount || k == ArgKind::OptNumber; }

}  // namespace

// Validation runs first so the pointer walk below can assume balanced brackets and closed strings.
// A valid value that is not an object, such as [1,2] or 5, gives an ArgObject with is_object()
// false and no members.
std::expected<ArgObject, std::string> ArgObject::scan(std::string_view text) {
  if (auto err = json::validate(text)) return std::unexpected(*err);
  ArgObject obj;
  const char* p = text.data();
  const char* end = p + text.size();
  skip_ws(p, end);
  if (p >= end || *p != '{') return obj;
  obj.is_object_ = true;
  ++p;
  for (;;) {
    skip_ws(p, end);
    if (p >= end || *p == '}') break;
    // Commas are simply stepped over, because validation already guaranteed where they can appear.
    if (*p == ',') {
      ++p;
      continue;
    }
    // skip_value finds the end of the key string. Keys without a backslash are taken by dropping
    // the two quotes, and only escaped keys go through the reader to be unescaped.
    const char* key_start = p;
    skip_value(p, end);
    std::string_view key_token(key_start, static_cast<std::size_t>(p - key_start));
    std::string key;
    if (key_token.find('\\') == std::string_view::npos) {
      key.assign(key_token.substr(1, key_token.size() - 2));
    } else {
      auto k = parse_span(key_token);
      if (!k || !k->is_string()) return std::unexpected(std::string("invalid object key"));
      key = k->get<std::string>();
    }
    skip_ws(p, end);
    // Assumes the next character is the colon, which validation guarantees.
    ++p;  // ':'
    skip_ws(p, end);
    const char* value_start = p;
    skip_value(p, end);
    std::string_view value(value_start, static_cast<std::size_t>(p - value_start));
    // A repeated key keeps its first position but takes the later value, so {"a":1,"a":2} leaves
    // one member, a -> 2.
    bool replaced = false;
    for (auto& m : obj.members_) {
      if (m.first == key) {
        m.second = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) obj.members_.emplace_back(std::move(key), value);
  }
  return obj;
}

// The returned pointer points into this object's member list and the span points into the scanned
// text, so both must outlive its use.
const std::string_view* ArgObject::find(std::string_view key) const {
  for (const auto& m : members_)
    if (m.first == key) return &m.second;
  return nullptr;
}

// Input that is not an array is parsed only to name its type in the error, so "abc" is refused as
// not a sequence.
std::expected<std::vector<std::uint8_t>, std::string> decode_bytes(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  skip_ws(p, end);
  if (p >= end || *p != '[') {
    auto v = parse_span(text);
    if (!v) return std::unexpected(v.error());
    return std::unexpected(invalid_type(*v, "a sequence"));
  }
  ++p;
  std::vector<std::uint8_t> out;
  // Upper bound: each byte takes at least two characters ("0,"), so this never reallocates.
  out.reserve(static_cast<std::size_t>(end - p) / 2 + 1);
  skip_ws(p, end);
  // An empty array gives an empty vector.
  if (p < end && *p == ']') return out;
  for (;;) {
    skip_ws(p, end);
    const char* start = p;
    unsigned value = 0;
    int digits = 0;
    // At most four digits are read: a fourth digit already rules out a byte, and the cap keeps
    // value from overflowing.
    while (p < end && *p >= '0' && *p <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      ++p;
      ++digits;
    }
    // An element is plain only with one to three digits, a value of at most 255, no leading zero
    // (07 is refused) and a delimiter right after it. So 255 passes, while 256, 1.5 and -1 take
    // the slow path.
    const bool plain = digits > 0 && digits <= 3 && value <= 255 && !(digits > 1 && *start == '0') &&
                       (p >= end || *p == ',' || *p == ']' || *p == ' ' || *p == '\n' || *p == '\r' || *p == '\t');
    if (!plain) {
      // Not a plain byte: let the reader describe the element.
      const char* elem_end = start;
      skip_value(elem_end, end);
      auto v = parse_span(std::string_view(start, static_cast<std::size_t>(elem_end - start)));
      if (!v) return std::unexpected(v.error());
      // An integer such as 256 or -1 is a bad u8 value; anything else, such as 1.5 or "x", is a
      // bad type.
      if (v->is_number_unsigned() || v->is_number_integer()) return std::unexpected(invalid_value(*v, "u8"));
      return std::unexpected(invalid_type(*v, "u8"));
    }
    out.push_back(static_cast<std::uint8_t>(value));
    skip_ws(p, end);
    if (p < end && *p == ',') {
      ++p;
      continue;
    }
    break;  // ']' (the text was validated)
  }
  return out;
}

// A bytes payload refuses the first payload parameter outright. A null object, or a value that is
// not an object, makes every key look missing.
std::expected<ArgValue, std::string> decode_argument(std::string_view command, const ParamSpec& param,
                                                     const ArgObject* object, bool raw_bytes) {
  if (raw_bytes) {
    return std::unexpected(wrap(command, param.key,
                                "command " + std::string(command) + " expected a value for key " +
                                    std::string(param.key) + " but the IPC call used a bytes payload"));
  }
  const std::string_view* span = (object && object->is_object()) ? object->find(param.key) : nullptr;
  // The literal span null counts as absent only for optional kinds. For a required kind it goes on
  // to decode_value and fails its type check, so a Text key sent as null is refused as not a
  // string.
  const bool is_null = span && *span == "null";
  if (is_optional(param.kind) && (!span || is_null)) return ArgValue(std::monostate{});
  if (!span) {
    return std::unexpected(wrap(command, param.key,
                                "command " + std::string(command) + " missing required key " +
                                    std::string(param.key)));
  }
  auto v = decode_value(param, *span);
  if (!v) return std::unexpected(wrap(command, param.key, v.error()));
  return v;
}

}  // namespace qv::commands
