// The personal timetable and the teaching work records, as the model edits them.
#include <array>

#include "copilot/class_tools.hpp"
#include "copilot/platform_tools.hpp"
#include "core/clock.hpp"
#include "core/list_helpers.hpp"
#include "core/text.hpp"

namespace qv::copilot {

namespace {

// Monday-first names for the results, indexed by the day number that parse_schedule_day gives (0 =
// Monday).
constexpr std::array<std::string_view, 7> kDayNames = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
// Work-record types that must carry a period and a class name.
constexpr std::string_view kTypesWithClass[] = {"代课", "延时服务", "社团"};
// The exact subject names that personal_cell_text accepts beside or before a class name.
constexpr std::string_view kSubjectNames[] = {
    "语文", "数学", "英语", "物理", "化学", "生物", "历史", "地理", "政治", "道法", "体育", "音乐", "美术",
    "信息", "科学", "劳动", "班会", "自习", "书法", "校本", "信息科技", "信息技术", "信息应用", "心理健康", "道德与法治"};

// True only for a JSON true; the text "true" or the number 1 counts as off.
bool flag_on(const Json& timetable, std::string_view key) {
  const Json* value = member(timetable, key);
  return value && value->is_boolean() && value->get<bool>();
}

// Five weekdays plus one column for each enabled weekend day, so 5, 6 or 7.
std::size_t shown_days(const Json& timetable) {
  return 5 + (flag_on(timetable, "showSaturday") ? 1 : 0) + (flag_on(timetable, "showSunday") ? 1 : 0);
}

// The grid gets one row per period and one cell per shown day; missing cells are empty
// texts, surplus rows and cells are dropped.
void fit_schedule_grid(Json& timetable) {
  // Example: with 8 periods and Saturday shown, the grid becomes 8 rows of 6 cells. A stored row
  // of 7 cells loses its last cell, and a row of 3 cells gains three "". With no periods array,
  // the grid becomes empty.
  if (!timetable.is_object()) return;
  const std::size_t days = shown_days(timetable);
  const Json* periods = member(timetable, "periods");
  const std::size_t n = periods && periods->is_array() ? periods->size() : 0;
  const Json* classes = member(timetable, "classes");
  Json grid = Json::array();
  for (std::size_t r = 0; r < n; ++r) {
    Json row = Json::array();
    // A missing or non-array stored row becomes a row of empty texts.
    if (classes && classes->is_array() && r < classes->size() && (*classes)[r].is_array()) {
      for (const Json& cell : (*classes)[r]) {
        if (row.size() == days) break;
        row.push_back(cell);
      }
    }
    while (row.size() < days) row.push_back("");
    grid.push_back(std::move(row));
  }
  timetable["classes"] = std::move(grid);
}

struct ScheduleDay {
  std::size_t day;
  std::size_t column;
};

std::expected<ScheduleDay, std::string> parse_schedule_day(const Json* value, const Json& timetable) {
  const std::string word =
      text::to_lower(text::trim(value && value->is_string() ? value->get_ref<const std::string&>() : std::string()));
  // Words are compared after trimming and lowercasing; the digit words count from Monday as "0"
  // through Sunday as "6".
  static const std::vector<std::vector<std::string_view>> kWords = {
      {"0", "mon", "monday", "周一", "星期一", "礼拜一"},
      {"1", "tue", "tues", "tuesday", "周二", "星期二", "礼拜二"},
      {"2", "wed", "wednesday", "周三", "星期三", "礼拜三"},
      {"3", "thu", "thur", "thurs", "thursday", "周四", "星期四", "礼拜四"},
      {"4", "fri", "friday", "周五", "星期五", "礼拜五"},
      {"5", "sat", "saturday", "周六", "星期六", "礼拜六"},
      {"6", "sun", "sunday", "周日", "周天", "星期日", "星期天", "礼拜日", "礼拜天"},
  };
  std::optional<std::size_t> day;
  for (std::size_t d = 0; d < kWords.size() && !day; ++d) {
    for (std::string_view w : kWords[d]) {
      if (word == w) {
        day = d;
        break;
      }
    }
  }
  if (!day) return refuse("星期无效，请使用周一至周日。");
  const bool saturday = flag_on(timetable, "showSaturday");
  // A weekend day is refused when its column is hidden, so the column computed below always exists
  // in the fitted grid.
  if ((*day == 5 && !saturday) || (*day == 6 && !flag_on(timetable, "showSunday"))) {
    return refuse("当前课表未开启该周末列，请先在课表中显示周六/周日。");
  }
  // Saturday sits at column 5 when shown. Sunday sits at 6 when Saturday is shown, else at 5: with
  // only showSunday on, Monday to Friday are 0–4 and Sunday is 5.
  const std::size_t column = *day == 6 ? (saturday ? 6 : 5) : *day;
  return ScheduleDay{*day, column};
}

std::expected<std::size_t, std::string> parse_schedule_period(const Json* value, const Json& timetable) {
  const std::optional<std::int64_t> number = whole_number_argument(value);
  if (!number) return refuse("节次必须是从 1 开始的正整数。");
  std::size_t count = 0;
  // The classes array is preferred; because run_schedule_tool fits the grid first, it then has one
  // row per period.
  if (const Json* classes = member(timetable, "classes"); classes && classes->is_array()) {
    count = classes->size();
  } else if (const Json* periods = member(timetable, "periods"); periods && periods->is_array()) {
    count = periods->size();
  }
  // Periods are 1-based: with 8 rows, 1 to 8 are accepted and returned as 0 to 7, and with a count
  // of 0 every period is refused. The number is checked against 1 before the unsigned cast.
  if (*number < 1 || static_cast<std::uint64_t>(*number) > count) {
    return std::unexpected("节次超出范围，当前课表共有 " + std::to_string(count) + " 节。");
  }
  return static_cast<std::size_t>(*number - 1);
}

// Counts as a class name when it contains 班, 初, 高 or 年级, or has a hyphen followed by a digit, as
// in "7-3".
bool looks_like_class_name(std::string_view raw) {
  const std::string_view t = text::trim(raw);
  if (t.empty()) return false;
  auto contains = [&](std::string_view part) { return t.find(part) != std::string_view::npos; };
  if (contains("班") || contains("初") || contains("高") || contains("年级")) return true;
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i] == '-' && t[i + 1] >= '0' && t[i + 1] <= '9') return true;
  }
  return false;
}

bool is_subject_name(std::string_view raw) {
  const std::string_view t = text::trim(raw);
  for (std::string_view subject : kSubjectNames) {
    if (t == subject) return true;
  }
  return false;
}

// The text of a personal timetable cell is the class taught: a subject given beside a
// class name ("语文" with className 初一（3）班, or "数学·初一（3）班") leaves the class.
std::string personal_cell_text(const Json& arguments) {
  const std::string course(text::trim(string_argument(arguments, "course")));
  const std::string class_name(text::trim(string_argument(arguments, "className")));
  // Example: course "英语" with className "高二2班" gives "高二2班". Course "体育课" with the same className
  // fails the subject test and falls through to the rest of this function.
  if (looks_like_class_name(class_name) && (course.empty() || is_subject_name(course))) return class_name;
  static constexpr std::string_view kSeparators[] = {"·", "•", "/", "、", " "};
  for (std::string_view separator : kSeparators) {
    // Only the first occurrence of each separator is tried, one separator after another. Example:
    // "数学·初一（3）班" splits at "·" into the subject "数学" and the class "初一（3）班", which is returned.
    const std::size_t at = course.find(separator);
    if (at == std::string::npos) continue;
    const std::string_view before = std::string_view(course).substr(0, at);
    const std::string_view after = std::string_view(course).substr(at + separator.size());
    if (is_subject_name(before) && looks_like_class_name(after)) return std::string(text::trim(after));
  }
  // Otherwise the trimmed course text as given; className is dropped.
  return course;
}

// Non-const indexing would create missing entries, so the caller validates row and column against
// the fitted grid first.
Json& grid_cell(Json& timetable, std::size_t row, std::size_t column) { return timetable["classes"][row][column]; }

PlatformMutation save_schedule_mutation(const Json& timetable) {
  // The whole timetable is copied into the mutation, so the saved schedule is replaced as a whole.
  return Json{{"kind", "saveSchedule"}, {"schedule", timetable}};
}

// The work-record document to change: a copy of the snapshot's (null counts as an empty
// object), or the empty document. Another kind of value is not ours to overwrite.
std::expected<Json, std::string> work_record_document(const PlatformSnapshot& snapshot) {
  // Absent gives the default document; null gives an empty object with no "records" key.
  const Json* stored = member(snapshot, "workRecords");
  if (!stored) return Json{{"schemaVersion", 1}, {"records", Json::array()}};
  if (stored->is_null()) return Json::object();
  if (!stored->is_object()) return refuse("工作记录数据格式无法识别，未做改动。");
  return *stored;
}

PlatformToolOutcome work_records_changed(PlatformSnapshot& snapshot, Json document, Json result, bool confirm) {
  // The snapshot gets a copy, so later tool calls in the same turn see the change; the mutation
  // carries the whole document.
  snapshot["workRecords"] = document;
  PlatformToolOutcome outcome;
  outcome.result = std::move(result);
  outcome.mutations.push_back(Json{{"kind", "saveWorkRecords"}, {"state", std::move(document)}});
  outcome.needs_confirmation = confirm;
  return outcome;
}

}  // namespace

PlatformToolAnswer run_schedule_tool(const Json& arguments, PlatformSnapshot& snapshot, std::string_view today) {
  const std::string action = string_argument(arguments, "action");
  // Refused only when the key is absent; a null value passes, and a query then returns null.
  if (!member(snapshot, "schedule")) return refuse("课表数据缺失");
  Json& timetable = snapshot["schedule"];
  PlatformToolOutcome outcome;

  if (action.empty() || action == "get" || action == "list" || action == "query") {
    outcome.result = Json{{"ok", true}, {"schedule", timetable}, {"today", today}};
    return outcome;
  }

  if (action == "set_class" || action == "set" || action == "clear_class" || action == "clear") {
    const bool clearing = action == "clear_class" || action == "clear";
    // Fitting comes before parsing so the period range check sees one row per period; the reshaped
    // grid stays in the snapshot and goes into the saved mutation.
    fit_schedule_grid(timetable);
    auto day = parse_schedule_day(member(arguments, "day"), timetable);
    if (!day) return std::unexpected(day.error());
    auto row = parse_schedule_period(member(arguments, "period"), timetable);
    if (!row) return std::unexpected(row.error());
    Json& cell = grid_cell(timetable, *row, day->column);
    if (clearing) {
      // Clearing reports the previous text ("" for a non-text cell) and asks for confirmation;
      // setting a cell does not ask.
      const std::string previous = cell.is_string() ? cell.get<std::string>() : std::string();
      cell = "";
      outcome.result = Json{{"ok", true}, {"action", "clear_class"}, {"previous", previous}};
      outcome.needs_confirmation = true;
    } else {
      const std::string course = personal_cell_text(arguments);
      if (course.empty()) return refuse("课程名不能为空。");
      cell = course;
      outcome.result = Json{{"ok", true},
                            {"action", "set_class"},
                            {"day", kDayNames[day->day]},
                            {"period", static_cast<std::int64_t>(*row + 1)},
                            {"course", course}};
    }
    outcome.mutations.push_back(save_schedule_mutation(timetable));
    return outcome;
  }

  if (action == "list_work_records" || action == "list_work") {
    const Json* records = member(snapshot, "workRecords");
    // With no workRecords, an object holding only an empty records list is returned.
    outcome.result = Json{{"ok", true}, {"records", records ? *records : Json{{"records", Json::array()}}}};
    return outcome;
  }

  if (action == "add_work_record" || action == "add_work") {
    std::string type = string_argument(arguments, "type");
    // The default type 代课 is one of kTypesWithClass, so a record given without a type still needs
    // a period and a className.
    if (type.empty()) type = "代课";
    std::string date = string_argument(arguments, "date");
    // The date defaults to the `today` text as passed in, without checking its form.
    if (date.empty()) date = std::string(today);
    Json record{{"id", "work-" + new_id()}, {"type", type}, {"date", date}};
    bool with_class = false;
    for (std::string_view t : kTypesWithClass) with_class = with_class || type == t;
    if (with_class) {
      const Json* period = member(arguments, "period");
      // The period must be a positive JSON integer, stored as signed or unsigned; a fractional or
      // text period is refused.
      const bool period_ok = period && ((period->is_number_unsigned() && period->get<std::uint64_t>() > 0) ||
                                        (period->is_number_integer() && period->get<std::int64_t>() > 0));
      const std::string class_name = string_argument(arguments, "className");
      if (!period_ok || class_name.empty()) return refuse("代课/延时/社团需要节次 period 和班级 className。");
      record["period"] = *period;
      record["className"] = class_name;
    }
    if (const std::string note = string_argument(arguments, "note"); !note.empty()) record["note"] = note;
    auto document = work_record_document(snapshot);
    if (!document) return std::unexpected(document.error());
    Json& records = (*document)["records"];
    if (records.is_array()) records.push_back(record);
    return work_records_changed(snapshot, std::move(*document),
                                Json{{"ok", true}, {"action", "add_work_record"}, {"record", record}}, false);
  }

  if (action == "delete_work_record" || action == "delete_work") {
    const std::string id = string_argument(arguments, "id");
    if (id.empty()) return refuse("删除工作记录需要 id。");
    auto document = work_record_document(snapshot);
    if (!document) return std::unexpected(document.error());
    Json& records = (*document)["records"];
    // No check that any id matched: an unknown id still succeeds and still produces a save, marked
    // for confirmation.
    if (records.is_array()) lists::remove_entries_by_id(records, id);
    return work_records_changed(snapshot, std::move(*document),
                                Json{{"ok", true}, {"action", "delete_work_record"}, {"id", id}}, true);
  }

  // Any other action, including a misspelled one, is refused without a change.
  return refuse("不支持的课表操作。");
}

}  // namespace qv::copilot
