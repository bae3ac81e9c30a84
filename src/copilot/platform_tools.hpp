#pragma once
// The platform tools the model calls during a copilot turn. A tool reads and may change
// the request's snapshot, and describes every change meant for stored data as a
// mutation {"kind":…} that is applied after the turn. A refused call answers with a
// Chinese message text and changes nothing.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "copilot/platform_snapshot.hpp"
#include "core/json.hpp"

namespace qv::copilot {

using PlatformMutation = Json;

struct PlatformToolOutcome {
  std::vector<PlatformMutation> mutations;
  Json result;  // the model's answer: an object with "ok": true
  bool needs_confirmation = false;
};

// The outcome, or the refusal text.
using PlatformToolAnswer = std::expected<PlatformToolOutcome, std::string>;

// Routes one tool call by its exact name; any other name is refused with "未知工具：{name}".
PlatformToolAnswer dispatch_platform_tool(std::string_view name, const Json& arguments, PlatformSnapshot& snapshot,
                                          std::string_view today);

// The personal timetable and the work records: "get", "set_class", "clear_class" and
// the work-record actions on the snapshot's "schedule" and "workRecords".
PlatformToolAnswer run_schedule_tool(const Json& arguments, PlatformSnapshot& snapshot, std::string_view today);
PlatformToolAnswer run_calendar_tool(const Json& arguments, PlatformSnapshot& snapshot, std::string_view today);
PlatformToolAnswer run_tasks_tool(const Json& arguments, const PlatformSnapshot& snapshot, std::string_view today);
PlatformToolAnswer run_notifications_tool(const Json& arguments, const PlatformSnapshot& snapshot,
                                          std::string_view today);

// Removes, in place and keeping the others' order, every object element whose "name"
// and "date" texts equal the given ones; an empty name or date is not compared.
void remove_dated_named_entries(Json& list, std::string_view name, std::string_view date);

// The key's text when its value is a JSON string, else "" (also for a non-object).
std::string string_argument(const Json& arguments, std::string_view key);

// The model's due text as "YYYY-MM-DDTHH:MM:00": a relative day word (今天, 明天 …)
// counted from `today` (the machine's local date when `today` is no date) or a leading
// YYYY-MM-DD date, each with an optional time of day (09:00 when none). Nothing otherwise.
std::optional<std::string> resolve_due_at(std::string_view text, std::string_view today);
// The first hour (0-23) and minute (0-59) pair in the text; 时, 点 and ： count as ":".
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_time_of_day(std::string_view text);

// One of "normal", "meeting", "training", "teaching_research", "competition".
std::string notification_type_from_word(std::string_view word);

}  // namespace qv::copilot
