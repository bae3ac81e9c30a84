#pragma once
// The page a phone browser opens to send files to this computer.
#include <string>
#include <string_view>

namespace qv::sync {

// "&" first, then "<", ">" and the double quote become entities; nothing else changes.
std::string html_escape(std::string_view text);
// The whole page with the computer's name (escaped here) filled in.
std::string phone_upload_page_html(std::string_view computer_name);

}  // namespace qv::sync
