/*
 * Validates and decodes UTF-8 one scalar at a time. utf8_sequence_length accepts only well-formed
 * sequences. utf8_invalid_span says how far to skip past a bad one, so lossy conversion, counting,
 * truncation, trimming and lower-casing all step over ill-formed bytes the same way. Each bad
 * stretch reads as a single U+FFFD.
 */
#include "core/text.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace qv::text {

// Needs i < s.size(). C0, C1, F5 to FF and a stray continuation byte give 0. The second-byte
// limits reject overlong forms (E0 needs at least A0, F0 at least 90), surrogates (ED) and values
// above U+10FFFF (F4 at most 8F).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto n = s.size();
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  // Bounds-checked, so a sequence cut off by the end of s gives 0 rather than reading past it.
  auto cont = [&](std::size_t k) { return i + k < n && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (i + 1 >= n) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;
    if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogates
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (i + 1 >= n) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xF0 && b1 < 0x90) return 0;
    if (b0 == 0xF4 && b1 > 0x8F) return 0;
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// For example, E0 80 stops at k=1 because 80 is below A0, so the span is 1 and 80 is judged on its
// own next. E2 82 at the end of s runs out of bytes at k=2, so both bytes become one replacement.
std::size_t utf8_invalid_span(std::string_view s, std::size_t i) {
  // Maximal subpart of an ill-formed sequence: the lead byte plus the continuation
  // bytes that could still have belonged to it.
  const auto n = s.size();
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (; k <= need && i + k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Only the first continuation byte has lead-specific limits; later ones just need the 10xxxxxx
    // form.
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
  }
  return k;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto len = utf8_sequence_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// For example, 61 FF 62 becomes 61 EF BF BD 62: the FF has no valid form, so it becomes one U+FFFD
// and the scan resumes after it.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto len = utf8_sequence_length(bytes, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += utf8_invalid_span(bytes, i);
    } else {
      out.append(bytes.data() + i, len);
      i += len;
    }
  }
  return out;
}

// Needs i < s.size(). Since utf8_sequence_length rejects surrogates and values above U+10FFFF, the
// result is always a scalar value or U+FFFD.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto len = utf8_sequence_length(s, i);
  if (len == 0) {
    i += utf8_invalid_span(s, i);
    return 0xFFFD;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + i);
  i += len;
  switch (len) {
    case 1: return p[0];
    case 2: return ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default: return ((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

// Expects a scalar value up to U+10FFFF, such as next_scalar returns, and writes its shortest
// form.
void append_scalar(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// ASCII is counted without decoding. Otherwise the step is the one next_scalar takes, so the count
// matches the number of next_scalar calls needed to consume s.
std::size_t scalar_length(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
    } else {
      const auto len = utf8_sequence_length(s, i);
      i += len ? len : utf8_invalid_span(s, i);
    }
    ++count;
  }
  return count;
}

// The result is a prefix view of s that never splits a sequence; when n is at least the scalar
// count, all of s is returned.
std::string_view take_scalars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next_scalar(s, i);
  return s.substr(0, i);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_white_space(next_scalar(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

// Walks back over at most three continuation bytes to find a candidate start. For example, with 61
// C2 A0, end=3 steps back to start=1, which decodes U+00A0 ending exactly at 3; that is white
// space, so end becomes 1 and "a" is left.
std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last scalar.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t j = start;
    const char32_t c = next_scalar(s, j);
    // If the decode from the candidate start does not end exactly at end, the tail is ill-formed,
    // and trimming stops there.
    if (j != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim(s).empty(); }

// The locale is created once. If newlocale cannot provide C.UTF-8 it returns null, and non-ASCII
// scalars are then copied unchanged while ASCII is still lowered.
std::string to_lower(std::string_view s) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++i;
      continue;
    }
    char32_t c = next_scalar(s, i);
    if (utf8) c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
    append_scalar(out, c);
  }
  return out;
}

}  // namespace qv::text
