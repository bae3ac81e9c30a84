#pragma once
// Calendar dates of the tools: strict "YYYY-MM-DD" texts naming a real day.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qv::copilot {

// Exactly four digits, "-", two digits, "-", two digits, naming a real day.
std::optional<std::chrono::year_month_day> parse_iso_date(std::string_view text);
std::string format_iso_date(std::chrono::year_month_day date);
// The machine's current local date.
std::chrono::year_month_day local_today();

}  // namespace qv::copilot
