/*
 * Writes JSON text by hand to the rules set out in json.hpp, and checks JSON text before parsing
 * it. The append functions extend a caller's string, and append_free walks an nlohmann value
 * recursively. Reading takes two passes: Validator scans the text once for well-formedness and
 * nesting depth, and only text it accepts reaches nlohmann's parser. describe_unexpected and its
 * helpers word a value of the wrong type for reader refusals.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/text.hpp"

namespace qv::json {

namespace {
constexpr char kHex[] = "0123456789abcdef";
}

// The output stays valid UTF-8. Complete multi-byte sequences are copied unchanged, an ill-formed
// span becomes U+FFFD, and only the quote, the backslash and bytes below 0x20 are escaped.
void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Copy runs of plain bytes at once.
    std::size_t run = i;
    while (run < n) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t len = text::utf8_sequence_length(text, i);
      if (len == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not valid UTF-8
        // Skips the whole span reported by the text helper, so that span yields a single
        // replacement character.
        i += text::utf8_invalid_span(text, i);
      } else {
        out.append(text.data() + i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    ++i;
  }
  out.push_back('"');
}

void append_i64(std::string& out, std::int64_t v) {
  // 24 characters hold any 64-bit value with its sign (at most 20), so to_chars always has room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

// Takes the shortest round-trip digits from to_chars and splits them into a bare digit string and
// a decimal exponent. Exponents from -5 to 15 are written as plain decimals; all others use
// exponent form. The result always has a point or an exponent, so it reads back as a
// floating-point value.
void append_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e±X
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const auto epos = sci.find('e');
  std::string digits;
  digits.push_back(sci[0]);
  // Drops the point from the significand: 1.25e+02 gives '1' then '25', so digits is 125.
  if (epos > 1) digits.append(sci.substr(2, epos - 2));
  int exponent = 0;
  {
    auto exp_text = sci.substr(epos + 1);
    // from_chars does not accept a leading '+', so it is removed first.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (negative) out.push_back('-');
  // This check comes after the sign is written, so -0.0 is written as -0.0.
  if (v == 0.0) {
    out += "0.0";
    return;
  }
  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      const auto int_len = static_cast<std::size_t>(exponent) + 1;
      // With digits 125: exponent 2 gives 125.0, exponent 4 pads two zeros to give 12500.0, and
      // exponent 0 takes the else branch to give 1.25.
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out.push_back('.');
        out.append(digits, int_len, std::string::npos);
      }
    } else {
      // 1.25e-3 becomes 0. plus -exponent-1 = 2 zeros plus 125, which is 0.00125.
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  // Outside that range: 1.25e+20 stays 1.25e+20, and 1e-07 from to_chars becomes 1e-7 because the
  // exponent is rewritten without leading zeros.
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1, std::string::npos);
  }
  out += exponent < 0 ? "e-" : "e+";
  append_i64(out, exponent < 0 ? -static_cast<std::int64_t>(exponent) : exponent);
}

// Object keys are written in the json type's iteration order, and nested values recurse through
// this function. Binary values become the number array of append_bytes, and a discarded value
// becomes null.
void append_free(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: append_bool(out, value.get<bool>()); break;
    case Json::value_t::number_integer: append_i64(out, value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: append_u64(out, value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: append_f64(out, value.get<double>()); break;
    case Json::value_t::string: append_string(out, value.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : value) {
        if (!first) out.push_back(',');
        first = false;
        append_free(out, e);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, it.key());
        out.push_back(':');
        append_free(out, it.value());
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::binary: {
      const auto& bin = value.get_binary();
      append_bytes(out, std::span<const std::uint8_t>(bin.data(), bin.size()));
      break;
    }
    case Json::value_t::discarded: out += "null"; break;
  }
}

std::string free_text(const Json& value) {
  std::string out;
  append_free(out, value);
  return out;
}

std::string string_text(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

// Grows the string by four characters per byte (three digits and a comma), writes through a raw
// pointer, then cuts the unused tail. For example, bytes {7, 200} give [7,200].
void append_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
  out.reserve(out.size() + bytes.size() * 4 + 2);
  out.push_back('[');
  // Three-character digit table: no to_chars call per byte.
  static const auto table = [] {
    std::array<std::array<char, 4>, 256> t{};
    for (int i = 0; i < 256; ++i) {
      auto r = std::to_chars(t[i].data(), t[i].data() + 3, i);
      // Each row holds up to three digit characters, and its last slot holds how many were
      // written: 42 stores '4', '2' and the count 2.
      t[i][3] = static_cast<char>(r.ptr - t[i].data());
    }
    return t;
  }();
  const std::size_t start = out.size();
  out.resize(start + bytes.size() * 4);
  char* p = out.data() + start;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) *p++ = ',';
    const auto& e = table[bytes[i]];
    for (int j = 0; j < e[3]; ++j) *p++ = e[j];
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
  out.push_back(']');
}

ObjectWriter& ObjectWriter::str_list(std::string_view key, const std::vector<std::string>& v) {
  k(key);
  append_list(out_, v, [](std::string& o, const std::string& s) { append_string(o, s); });
  return *this;
}

// ---- reading -------------------------------------------------------------

namespace {

// Checks JSON in one forward scan without building a value. p is the read position, and max_depth
// limits how deeply arrays and objects may nest. error keeps the first reason only, because fail
// never overwrites an existing message.
struct Validator {
  const char* p;
  const char* end;
  int max_depth;
  std::string error;

  void ws() {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  }
  bool fail(const char* what) {
    if (error.empty()) error = what;
    return false;
  }
  bool string() {
    ++p;  // opening quote
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') { ++p; return true; }
      if (c < 0x20) return fail("control character in string");
      if (c == '\\') {
        ++p;
        if (p >= end) break;
        switch (*p) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': ++p; break;
          case 'u':
            ++p;
            for (int i = 0; i < 4; ++i, ++p) {
              if (p >= end || !std::isxdigit(static_cast<unsigned char>(*p))) return fail("invalid escape");
            }
            break;
          default: return fail("invalid escape");
        }
        continue;
      }
      ++p;
    }
    return fail("EOF while parsing a string");
  }
  // Follows the JSON number grammar: no leading plus, and at least one digit after a point or an
  // exponent. For "01" it reads only the 0 and returns true, leaving the 1 for the caller, which
  // then refuses it.
  bool number() {
    if (p < end && *p == '-') ++p;
    if (p >= end) return fail("invalid number");
    if (*p == '0') ++p;
    else if (*p >= '1' && *p <= '9') { while (p < end && *p >= '0' && *p <= '9') ++p; }
    else return fail("invalid number");
    if (p < end && *p == '.') {
      ++p;
      if (p >= end || *p < '0' || *p > '9') return fail("invalid number");
      while (p < end && *p >= '0' && *p <= '9') ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (p >= end || *p < '0' || *p > '9') return fail("invalid number");
      while (p < end && *p >= '0' && *p <= '9') ++p;
    }
    return true;
  }
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0)
      return fail("expected value");
    p += word.size();
    return true;
  }
  bool value(int depth) {
    ws();
    if (p >= end) return fail("EOF while parsing a value");
    switch (*p) {
      case '{': {
        // depth counts the containers already open. With max_depth 128, the 129th nested opening
        // bracket is refused.
        if (depth >= max_depth) return fail("recursion limit exceeded");
        ++p;
        ws();
        if (p < end && *p == '}') { ++p; return true; }
        for (;;) {
          ws();
          if (p >= end || *p != '"') return fail("key must be a string");
          if (!string()) return false;
          ws();
          if (p >= end || *p != ':') return fail("expected `:`");
          ++p;
          if (!value(depth + 1)) return false;
          ws();
          if (p < end && *p == ',') { ++p; continue; }
          if (p < end && *p == '}') { ++p; return true; }
          return fail("expected `,` or `}`");
        }
      }
      case '[': {
        if (depth >= max_depth) return fail("recursion limit exceeded");
        ++p;
        ws();
        if (p < end && *p == ']') { ++p; return true; }
        for (;;) {
          ws();
          // Fast path for the long number arrays of file contents.
          if (p < end && *p >= '0' && *p <= '9') {
            if (!number()) return false;
          } else if (!value(depth + 1)) {
            return false;
          }
          ws();
          if (p < end && *p == ',') { ++p; continue; }
          if (p < end && *p == ']') { ++p; return true; }
          return fail("expected `,` or `]`");
        }
      }
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      // Anything else, a minus sign included, is tried as a number, and fails as "invalid number"
      // if it is not one.
      default: return number();
    }
  }
};

}  // namespace

// Returns the first reason for refusal, or nothing when the text is exactly one value followed
// only by whitespace. Empty text fails with the end-of-input message.
std::optional<std::string> validate(std::string_view text, int max_depth) {
  Validator v{text.data(), text.data() + text.size(), max_depth, {}};
  if (!v.value(0)) return v.error;
  v.ws();
  if (v.p != v.end) return std::string("trailing characters");
  return std::nullopt;
}

std::expected<Json, std::string> parse(std::string_view text) {
  // Validating first means over-deep or malformed text is refused with this file's own reason
  // before nlohmann's parser sees it.
  if (auto err = validate(text)) return std::unexpected(*err);
  try {
    // Passes allow_exceptions true and ignore_comments false; an exception the library still
    // throws becomes its what() text.
    return Json::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

namespace {
std::string debug_string(std::string_view s) {
  // How the reader quotes a text in its refusals.
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          char buf[4];
          auto r = std::to_chars(buf, buf + 4, static_cast<int>(c), 16);
          out.append(buf, r.ptr);
          out += "}";
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

// Shortest fixed-notation digits that read back, with .0 added when there is no point: 2.0 gives
// 2.0, and 1e20 gives 100000000000000000000.0.
std::string plain_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}
}  // namespace

// Both arrays and binary values are described as "sequence", and any remaining type as "unit
// value".
std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + plain_float(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_string(value.get_ref<const std::string&>());
    case Json::value_t::array: case Json::value_t::binary: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unit value";
  }
}

}  // namespace qv::json
