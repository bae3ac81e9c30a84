#pragma once
// Text placed in an HTML page, as element content or a double-quoted attribute value.
#include <string>
#include <string_view>

namespace qv::text {

// "&", "<", ">" and the double quote become entities; nothing else changes.
inline std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace qv::text
