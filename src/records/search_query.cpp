/*
 * Builds the two query forms the search uses from raw box text: a check for CJK ideographs that
 * picks the substring scan, an FTS5 expression of quoted terms for the ranked match, and a
 * backslash-escaped LIKE pattern. All three walk the text without changing it, and the first two
 * decode it one Unicode scalar at a time.
 */
#include "records/search_query.hpp"

#include <vector>

#include "core/text.hpp"

namespace qv::records {

bool has_cjk_ideograph(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // next_scalar advances i past one whole encoded character, so a multi-byte ideograph is tested
    // as one code point.
    char32_t c = text::next_scalar(text, i);
    if (c >= 0x3400 && c <= 0x9FFF) return true;
  }
  return false;
}

std::string fts5_match_expression(std::string_view query) {
  std::vector<std::string_view> terms;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < query.size()) {
    std::size_t at = i;
    char32_t c = text::next_scalar(query, i);
    if (text::is_white_space(c) || c == 0) {  // a NUL would end the expression early
      // at is the byte offset before the separator, so the term ends just before it even when the
      // separator is several bytes long.
      if (start != std::string_view::npos) terms.push_back(query.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) terms.push_back(query.substr(start));

  std::string out;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    if (t) out.push_back(' ');
    out.push_back('"');
    for (char ch : terms[t]) {
      // Example: the terms say, "hi" and now become "say" """hi""" "now"*.
      if (ch == '"') out.push_back('"');
      out.push_back(ch);
    }
    out.push_back('"');
    if (t + 1 == terms.size()) out.push_back('*');
  }
  return out;
}

std::string like_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Example: 50%_a becomes 50\%\_a.
    if (ch == '\\' || ch == '%' || ch == '_') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

}  // namespace qv::records
