
/*
 * Routes a tool call by name to its handler and implements the countdown-day calendar tool.
 * dispatch_platform_tool sends the four class-level tools to dispatch_class_platform_tool and the
 * rest to their own runners, passing the same snapshot and today to each. run_calendar_tool works
 * on the snapshot's countdowns list and writes an edited list back into the snapshot. It also
 * records that list as a saveCountdowns mutation, using remove_dated_named_entries for removals.
 */
#include "copilot/class_tools.hpp"
#include "copilot/platform_tools.hpp"
#include "copilot/tool_dates.hpp"

namespace qv::copilot {

PlatformToolAnswer dispatch_platform_tool(std::string_view name, const Json& arguments, PlatformSnapshot& snapshot,
                                          std::string_view today) {
  if (name == "platform_schedule") return run_schedule_tool(arguments, snapshot, today);
  if (name == "platform_tasks") return run_tasks_tool(arguments, snapshot, today);
  if (name == "platform_notifications") return run_notifications_tool(arguments, snapshot, today);
  if (name == "platform_calendar") return run_calendar_tool(arguments, snapshot, today);
  if (name == "platform_class_schedule" || name == "platform_roster" || name == "platform_funds" ||
      name == "platform_grades") {
    return dispatch_class_platform_tool(name, arguments, snapshot, today);
  }
  // Any other name is an error that names the tool.
  return std::unexpected("未知工具：" + std::string(name));
}

void remove_dated_named_entries(Json& list, std::string_view name, std::string_view date) {
  if (!list.is_array()) return;
  auto matches_text = [](const Json& element, const char* key, std::string_view wanted) {
    // An empty name or date matches every element, so removal by date alone drops every entry on
    // that date; non-object elements are always kept.
    if (wanted.empty()) return true;
    auto it = element.find(key);
    return it != element.end() && it->is_string() && it->get_ref<const std::string&>() == wanted;
  };
  Json kept = Json::array();
  // Elements are moved out of list, which is then replaced, so list must not be read in between.
  for (auto& element : list) {
    const bool match = element.is_object() && matches_text(element, "name", name) && matches_text(element, "date", date);
    if (!match) kept.push_back(std::move(element));
  }
  list = std::move(kept);
}

PlatformToolAnswer run_calendar_tool(const Json& arguments, PlatformSnapshot& snapshot, std::string_view today) {
  enum class Action { List, Add, Remove };
  const std::string action = string_argument(arguments, "action");
  Action chosen;
  if (action.empty() || action == "get" || action == "list" || action == "query") {
    chosen = Action::List;
  } else if (action == "add" || action == "create") {
    chosen = Action::Add;
  } else if (action == "remove" || action == "delete") {
    chosen = Action::Remove;
  } else {
    return std::unexpected(std::string("不支持的期待日操作。"));
  }

  // A copy of countdowns, whatever its type, or an empty array when the snapshot has none.
  Json list = Json::array();
  if (snapshot.is_object()) {
    if (auto it = snapshot.find("countdowns"); it != snapshot.end()) list = *it;
  }

  PlatformToolOutcome outcome;
  if (chosen == Action::List) {
    outcome.result = Json{{"ok", true}, {"items", std::move(list)}, {"today", today}};
    return outcome;
  }

  const std::string name = string_argument(arguments, "name");
  const std::string date = string_argument(arguments, "date");
  if (chosen == Action::Add) {
    // The date must pass the strict YYYY-MM-DD check; there is no duplicate check, so the same
    // name and date can be added twice.
    if (name.empty() || !parse_iso_date(date)) {
      return std::unexpected(std::string("期待日需要名称和 YYYY-MM-DD 日期。"));
    }
    if (list.is_array()) list.push_back(Json{{"name", name}, {"date", date}});
    outcome.result = Json{{"ok", true}, {"action", "add"}, {"name", name}, {"date", date}};
  } else {
    // Requiring one filter keeps a call with neither from matching, and so removing, every entry.
    if (name.empty() && date.empty()) return std::unexpected(std::string("删除期待日需要 name 和/或 date。"));
    remove_dated_named_entries(list, name, date);
    outcome.result = Json{{"ok", true}, {"action", "remove"}};
    outcome.needs_confirmation = true;
  }
  // Copying into the snapshot comes before the move below, so later calls on this snapshot see the
  // edit; a non-object snapshot is not written, though the mutation still carries the list.
  if (snapshot.is_object()) snapshot["countdowns"] = list;
  outcome.mutations.push_back(Json{{"kind", "saveCountdowns"}, {"items", std::move(list)}});
  return outcome;
}

}  // namespace qv::copilot
