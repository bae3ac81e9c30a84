#pragma once
// Small input checks shared by the record repositories (and by the profile, which
// uses the month and length checks too).
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace qv::records {

// INVALID_ARGUMENT "{label}格式无效，请使用 YYYY-MM。" unless the text is absent, empty,
// or exactly four ASCII digits, '-', and a two-digit month 01..12.
Status check_month_text(std::string_view label, const std::optional<std::string>& month);
// INVALID_ARGUMENT "{label}不能超过 {maximum} 个字符。" when the text has more Unicode
// scalar values than `maximum`.
Status check_text_length(std::string_view label, std::string_view text, std::size_t maximum);
// Exactly YYYY-MM-DD with ASCII digits naming a real day of the Gregorian calendar.
bool is_calendar_date(std::string_view text);
// A record id usable as exactly one folder name: not empty, not "." or "..", and free
// of '\', '/', ':' and control characters.
bool is_plain_path_segment(std::string_view id);

}  // namespace qv::records
