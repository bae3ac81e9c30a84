/*
 * Turns the model's task and notification tool calls into a reply object plus change records, and
 * parses the loose due-time texts those calls carry. run_tasks_tool and run_notifications_tool
 * read arguments through string_argument. List-type actions are answered from a copy of a snapshot
 * list. Write actions check their required fields and append mutation records without touching the
 * snapshot. Due texts go through resolve_due_at, which handles relative day words or a leading
 * YYYY-MM-DD and takes the time of day from parse_time_of_day. Errors come back as std::unexpected
 * holding a user-facing message.
 */
#include <charconv>
#include <limits>

#include "copilot/platform_tools.hpp"
#include "copilot/tool_dates.hpp"
#include "core/text.hpp"

namespace qv::copilot {

namespace {

// Used when a new task has no resolvable due text; it contains a relative day word, so
// resolve_due_at turns it into the next day at 09:00.
constexpr std::string_view kDefaultTaskDueText = "明天 09:00";

struct RelativeDay {
  std::string_view word;
  int days;
};
// Day offsets from the reference date: two words each for today and tomorrow, one for the day
// after. resolve_due_at uses the first word in this order that occurs anywhere in the text.
constexpr RelativeDay kRelativeDayWords[] = {{"今天", 0}, {"今日", 0}, {"明天", 1}, {"明日", 1}, {"后天", 2}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The run of digits at `i` as an unsigned 32-bit number; nothing when it does not fit.
std::optional<std::uint32_t> read_run(std::string_view text, std::size_t i, std::size_t& end) {
  // end always reaches the end of the digit run, even when the value then fails; a run too large
  // for 32 bits, such as eleven nines, fails with result_out_of_range.
  end = i;
  while (end < text.size() && is_digit(text[end])) ++end;
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + end, value);
  if (ec != std::errc{} || ptr != text.data() + end) return std::nullopt;
  return value;
}

std::string due_text(std::string_view date, std::pair<std::uint32_t, std::uint32_t> time) {
  // The longest output, T plus two-digit hour and minute plus :00, is nine characters; values come
  // from parse_time_of_day (at most 23 and 59) or the 9:00 default.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "T%02u:%02u:00", time.first, time.second);
  return std::string(date) + buffer;
}

// 时, 点 and the full-width colon become ":"; everything else is copied as it is.
std::string with_ascii_colons(std::string_view text) {
  // The separators are multi-byte UTF-8 sequences matched at each byte position; unmatched bytes
  // are copied one at a time, so other multi-byte characters pass through intact.
  static constexpr std::string_view kSeparators[] = {"时", "点", "："};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (std::string_view separator : kSeparators) {
      if (text.substr(i, separator.size()) == separator) {
        out.push_back(':');
        i += separator.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

// Copies whatever value the snapshot holds under key, array or not; an absent key or a non-object
// snapshot gives an empty array.
Json copied_list(const PlatformSnapshot& snapshot, const char* key) {
  if (snapshot.is_object()) {
    if (auto it = snapshot.find(key); it != snapshot.end()) return *it;
  }
  return Json::array();
}

// Null rather than an empty string for absent text, so a record keeps unset apart from empty.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// Non-object arguments, a missing key and a non-text value all give the empty string,
// indistinguishable from an explicit empty text.
std::string string_argument(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return {};
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_time_of_day(std::string_view input) {
  // Hour markers become colons first, so 14：30 and 14点30 both read as 14:30.
  const std::string text = with_ascii_colons(input);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Looks for the first digit run that forms a valid pair: the run is the hour, the next digit
    // run after any non-digits is the minute, 0 when none follows. For 3点半 the text becomes 3:半,
    // giving (3, 0).
    if (!is_digit(text[i])) continue;
    std::size_t end = i;
    auto hour = read_run(text, i, end);
    // An hour run that does not fit 32 bits ends the whole search instead of trying later digits.
    if (!hour) return std::nullopt;
    std::uint32_t minute = 0;
    std::size_t next = end;
    while (next < text.size() && !is_digit(text[next])) ++next;
    if (next < text.size()) {
      std::size_t minute_end = next;
      // A minute run that does not fit 32 bits reads as 0.
      minute = read_run(text, next, minute_end).value_or(0);
    }
    // When the pair is out of range the loop advances by one character, so the next attempt may
    // start inside the same run.
    if (*hour <= 23 && minute <= 59) return std::pair{*hour, minute};
  }
  return std::nullopt;
}

std::optional<std::string> resolve_due_at(std::string_view input, std::string_view today) {
  const std::string_view text = text::trim(input);
  // Blank or whitespace-only input has no due time.
  if (text.empty()) return std::nullopt;
  constexpr std::pair<std::uint32_t, std::uint32_t> kDefaultTime{9, 0};
  for (const RelativeDay& relative : kRelativeDayWords) {
    if (text.find(relative.word) == std::string_view::npos) continue;
    // The reference date is today when it is a valid YYYY-MM-DD text, otherwise the machine's
    // local date; the offset is added through sys_days so month and year ends roll over.
    const auto base = parse_iso_date(today).value_or(local_today());
    const std::chrono::year_month_day date{std::chrono::sys_days{base} + std::chrono::days{relative.days}};
    // The time is searched in the whole text, any other digits included; with no valid time it is
    // 09:00.
    return due_text(format_iso_date(date), parse_time_of_day(text).value_or(kDefaultTime));
  }
  // Otherwise the first ten characters must be a real date and the time is read only from the
  // rest, so a date followed by 15:45 gives that date with T15:45:00 and the date's digits are
  // never taken as the hour.
  if (text.size() >= 10 && parse_iso_date(text.substr(0, 10))) {
    return due_text(text.substr(0, 10), parse_time_of_day(text.substr(10)).value_or(kDefaultTime));
  }
  return std::nullopt;
}

PlatformToolAnswer run_tasks_tool(const Json& arguments, const PlatformSnapshot& snapshot, std::string_view today) {
  const std::string action = string_argument(arguments, "action");
  PlatformToolOutcome outcome;
  // A missing action counts as a listing, as do the aliases get and query.
  if (action.empty() || action == "list" || action == "get" || action == "query") {
    outcome.result = Json{{"ok", true}, {"tasks", copied_list(snapshot, "tasks")}};
    return outcome;
  }
  const std::string id = string_argument(arguments, "id");
  const std::string content = string_argument(arguments, "content");
  if (action == "create" || action == "add") {
    if (content.empty()) return std::unexpected(std::string("待办标题不能为空。"));
    // A resolvable dueAt wins; otherwise the default text is resolved, and the empty string is
    // only the last fallback.
    std::string due = resolve_due_at(string_argument(arguments, "dueAt"), today)
                          .or_else([&] { return resolve_due_at(kDefaultTaskDueText, today); })
                          .value_or(std::string());
    // The result and the taskCreate record carry the same content and resolved due; only the
    // record also holds the description.
    outcome.result = Json{{"ok", true}, {"action", "create"}, {"content", content}, {"dueAt", due}};
    outcome.mutations.push_back(Json{{"kind", "taskCreate"},
                                     {"content", content},
                                     {"description", string_argument(arguments, "description")},
                                     {"dueAt", due}});
    return outcome;
  }
  if (action == "complete") {
    if (id.empty()) return std::unexpected(std::string("完成待办需要 id。"));
    outcome.result = Json{{"ok", true}, {"action", "complete"}, {"id", id}};
    outcome.mutations.push_back(Json{{"kind", "taskSetStatus"}, {"id", id}, {"status", "completed"}});
    return outcome;
  }
  if (action == "update") {
    if (id.empty() || content.empty()) return std::unexpected(std::string("更新待办需要 id 与 content。"));
    // description is set only when the argument is present as text, so the record holds null for
    // absent and the text, possibly empty, otherwise; dueAt is likewise null when unresolvable,
    // with no default applied.
    std::optional<std::string> description;
    if (arguments.is_object()) {
      if (auto it = arguments.find("description"); it != arguments.end() && it->is_string()) {
        description = it->get<std::string>();
      }
    }
    outcome.result = Json{{"ok", true}, {"action", "update"}, {"id", id}};
    outcome.mutations.push_back(Json{{"kind", "taskUpdate"},
                                     {"id", id},
                                     {"content", content},
                                     {"description", optional_text(description)},
                                     {"dueAt", optional_text(resolve_due_at(string_argument(arguments, "dueAt"), today))}});
    return outcome;
  }
  if (action == "delete") {
    if (id.empty()) return std::unexpected(std::string("删除待办需要 id。"));
    outcome.result = Json{{"ok", true}, {"action", "delete"}, {"id", id}};
    outcome.mutations.push_back(Json{{"kind", "taskDelete"}, {"id", id}});
    // Deletion is the only task action marked as needing confirmation.
    outcome.needs_confirmation = true;
    return outcome;
  }
  return std::unexpected(std::string("不支持的待办操作。"));
}

std::string notification_type_from_word(std::string_view word) {
  const std::string_view trimmed = text::trim(word);
  // Only ASCII letters are lowered, so Chinese words compare unchanged and Meeting matches
  // meeting.
  std::string lower(trimmed);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "会议" || lower == "meeting") return "meeting";
  if (lower == "培训" || lower == "training") return "training";
  if (lower == "教研" || lower == "research" || lower == "teaching_research") return "teaching_research";
  if (lower == "竞赛" || lower == "比赛" || lower == "competition") return "competition";
  // Substring tests run on the trimmed text, not the lowered copy, and only for Chinese words:
  // 年级会议通知 contains 会 and 议 and becomes meeting, and the two need not be adjacent. An empty or
  // unknown word ends as normal.
  auto contains = [&](std::string_view part) { return trimmed.find(part) != std::string_view::npos; };
  if (contains("会") && contains("议")) return "meeting";
  if (contains("教研")) return "teaching_research";
  if (contains("培训")) return "training";
  return "normal";
}

PlatformToolAnswer run_notifications_tool(const Json& arguments, const PlatformSnapshot& snapshot,
                                          std::string_view today) {
  const std::string action = string_argument(arguments, "action");
  PlatformToolOutcome outcome;
  if (action.empty() || action == "list" || action == "get" || action == "query") {
    outcome.result = Json{{"ok", true}, {"notifications", copied_list(snapshot, "notifications")}};
    return outcome;
  }
  const std::string id = string_argument(arguments, "id");
  const std::string title = string_argument(arguments, "title");
  const std::string body = string_argument(arguments, "body");
  // Read once here because both create and add_to_pending resolve it.
  const std::string due_argument = string_argument(arguments, "dueAt");
  if (action == "create" || action == "add") {
    if (title.empty()) return std::unexpected(std::string("通知标题不能为空。"));
    const std::string type = notification_type_from_word(string_argument(arguments, "type"));
    outcome.result = Json{{"ok", true}, {"action", "create"}, {"title", title}, {"type", type}};
    outcome.mutations.push_back(
        Json{{"kind", "notificationCreate"}, {"title", title}, {"notificationType", type}, {"body", body}});
    // A due text of any kind, even an empty one, asks for a reminder task beside it.
    const bool due_given = arguments.is_object() && arguments.contains("dueAt") && arguments["dueAt"].is_string();
    // The reminder task reuses the title and body; its dueAt is null when the text cannot be
    // resolved.
    if (due_given) {
      outcome.mutations.push_back(Json{{"kind", "taskCreate"},
                                       {"content", title},
                                       {"description", body},
                                       {"dueAt", optional_text(resolve_due_at(due_argument, today))}});
    }
    return outcome;
  }
  if (action == "update") {
    if (id.empty() || title.empty()) return std::unexpected(std::string("更新通知需要 id 与 title。"));
    outcome.result = Json{{"ok", true}, {"action", "update"}, {"id", id}};
    // The type is derived again on every update, so an update without a type argument records
    // normal.
    outcome.mutations.push_back(Json{{"kind", "notificationUpdate"},
                                     {"id", id},
                                     {"title", title},
                                     {"notificationType", notification_type_from_word(string_argument(arguments, "type"))},
                                     {"body", body}});
    return outcome;
  }
  if (action == "delete") {
    if (id.empty()) return std::unexpected(std::string("删除通知需要 id。"));
    outcome.result = Json{{"ok", true}, {"action", "delete"}, {"id", id}};
    outcome.mutations.push_back(Json{{"kind", "notificationDelete"}, {"id", id}});
    outcome.needs_confirmation = true;
    return outcome;
  }
  if (action == "add_to_pending") {
    // Either id or title is enough; with no title the task gets a fixed default content, and the
    // id, possibly empty, is kept as the source link.
    if (id.empty() && title.empty()) return std::unexpected(std::string("加入待办需要通知标题或 id。"));
    outcome.result = Json{{"ok", true}, {"action", "add_to_pending"}};
    outcome.mutations.push_back(Json{{"kind", "taskCreate"},
                                     {"content", title.empty() ? std::string("来自通知的待办") : title},
                                     {"description", body},
                                     {"dueAt", optional_text(resolve_due_at(due_argument, today))},
                                     {"sourceNotificationId", id}});
    return outcome;
  }
  return std::unexpected(std::string("不支持的通知操作。"));
}

}  // namespace qv::copilot
