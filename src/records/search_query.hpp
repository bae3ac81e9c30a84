#pragma once
// Turning the text typed into the search box into a safe query: the full-text match
// gets every term as a quoted FTS5 string (so "2024-09", "a OR b" or a stray quote are
// plain words, never query syntax), the substring scan gets a LIKE pattern whose
// wildcards and escape character are escaped.
#include <string>
#include <string_view>

namespace qv::records {

// True when a character of the text lies in U+3400..U+9FFF (CJK ideographs and
// Extension A): such queries take the substring scan.
bool has_cjk_ideograph(std::string_view text);

// Terms split at Unicode white space, each written as an FTS5 string ("" doubles a
// quote), joined by spaces (all must occur); the last term matches as a prefix.
// Empty when the text holds no term.
std::string fts5_match_expression(std::string_view query);

// The text with '\', '%' and '_' escaped by '\', for `LIKE ... ESCAPE '\'`.
std::string like_escape(std::string_view text);

}  // namespace qv::records
