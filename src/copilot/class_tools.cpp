// The class tools' routing, the active class, the class timetable and the class funds.
#include "copilot/class_tools.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include "core/clock.hpp"
#include "core/list_helpers.hpp"
#include "core/text.hpp"

namespace qv::copilot {

namespace {

// Indexed by the 0-based column that parse_class_weekday returns, so the result names the day in
// one fixed form.
constexpr std::string_view kWeekdayNames[] = {"周一", "周二", "周三", "周四", "周五"};

// Only an object can be worked on; an archived class is left alone.
bool is_usable_class(const Json& klass) {
  // An "archivedAt" that is missing, not a string, or "" counts as not archived.
  if (!klass.is_object()) return false;
  const Json* archived = member(klass, "archivedAt");
  return !archived || !archived->is_string() || archived->get_ref<const std::string&>().empty();
}

// The row of the class timetable for a period, when it is a list.
Json* timetable_row(Json& timetable, std::size_t row) {
  // Returns null when the period's row is missing or is not a list, so callers skip writing the
  // cell instead of failing.
  if (!timetable.is_object()) return nullptr;
  auto it = timetable.find("classes");
  if (it == timetable.end() || !it->is_array() || row >= it->size()) return nullptr;
  Json& r = (*it)[row];
  return r.is_array() ? &r : nullptr;
}

}  // namespace

std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Takes the mutation after the tool has edited the snapshot, so the saved homeroom document
// already includes the change.
PlatformToolOutcome homeroom_changed(const PlatformSnapshot& snapshot, Json result, bool confirm) {
  PlatformToolOutcome outcome;
  outcome.result = std::move(result);
  outcome.mutations = homeroom_save_mutation(snapshot);
  outcome.needs_confirmation = confirm;
  return outcome;
}

std::string trimmed_text_field(const Json& arguments, std::string_view key) {
  const Json* value = member(arguments, key);
  if (!value || !value->is_string()) return {};
  return std::string(text::trim(value->get_ref<const std::string&>()));
}

// Floats and other types give nullopt. Unsigned values above the int64 maximum give nullopt. Text
// is not trimmed, so " 3" fails; "+" or "-" alone leaves no digits and fails.
std::optional<std::int64_t> whole_number_argument(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (!value->is_string()) return std::nullopt;
  std::string_view t = value->get_ref<const std::string&>();
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read with the sign so that the most negative number fits.
  const std::string digits = (negative ? "-" : "") + std::string(t);
  std::int64_t number = 0;
  // from_chars also rejects digit runs too long for 64 bits; the end-pointer check guards against
  // any trailing bytes.
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
  return number;
}

std::string leading_day_or_today(std::string_view raw, std::string_view today) {
  const std::string_view t = text::trim(raw);
  // Only the length and UTF-8 validity are checked, not the date's form. "2026年5月8日" is 4 digits,
  // 3 bytes, 1 digit, then 3 bytes, so byte 10 falls inside 月 and `today` is used.
  if (t.size() < 10) return std::string(today);
  const std::string_view day = t.substr(0, 10);
  // A cut inside a character (a date written with 年, 月 and 日) is no date at all.
  if (!text::is_valid_utf8(day)) return std::string(today);
  return std::string(day);
}

double round_to_cents(double value) {
  // 0.125 gives round(12.5) = 13, so 0.13; a value near 1e307 overflows to infinity at this step
  // and is returned as it was.
  const double cents = std::round(value * 100.0);
  // Beyond the range where cents exist the value is kept rather than lost as infinity.
  return std::isfinite(cents) ? cents / 100.0 : value;
}

double signed_fund_amount(const Json& entry) {
  // Any non-null "deletedAt" zeroes the entry. A missing or non-numeric amount also counts as 0.
  if (const Json* deleted = member(entry, "deletedAt"); deleted && !deleted->is_null()) return 0.0;
  const Json* amount = member(entry, "amount");
  const double value = amount && amount->is_number() ? amount->get<double>() : 0.0;
  const Json* direction = member(entry, "direction");
  if (!direction || !direction->is_string()) return 0.0;
  const std::string& d = direction->get_ref<const std::string&>();
  if (d == "income") return value;
  if (d == "expense") return -value;
  return 0.0;
}

std::string local_timestamp_text() {
  // localtime_r is the POSIX reentrant form; the 32-byte buffer holds the 19 characters of this
  // format.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  return buffer;
}

std::vector<PlatformMutation> homeroom_save_mutation(const PlatformSnapshot& snapshot) {
  const Json* homeroom = member(snapshot, "homeroom");
  // A snapshot without "homeroom" saves an empty object as the state.
  return {Json{{"kind", "saveHomeroom"}, {"state", homeroom ? *homeroom : Json::object()}}};
}

std::expected<Json*, std::string> find_active_class(PlatformSnapshot& snapshot) {
  // The member check comes first because operator[] on a mutable object would add a missing
  // "homeroom" key.
  if (!member(snapshot, "homeroom")) return refuse("还没有班主任数据。请先在班主任里新建班级。");
  Json& homeroom = snapshot["homeroom"];
  if (!homeroom.is_object()) return refuse("还没有班主任班级。请先在班主任里新建班级。");
  auto classes = homeroom.find("classes");
  if (classes == homeroom.end() || !classes->is_array() || classes->empty()) {
    return refuse("还没有班主任班级。请先在班主任里新建班级。");
  }
  const Json* active = member(homeroom, "activeClassId");
  const std::string active_id = active && active->is_string() ? active->get<std::string>() : std::string();
  Json* first_usable = nullptr;
  // One pass both remembers the first usable class and looks for the active id; an archived class
  // never matches, even when its id is active.
  for (Json& klass : *classes) {
    if (!is_usable_class(klass)) continue;
    if (!first_usable) first_usable = &klass;
    const Json* id = member(klass, "id");
    if (id && id->is_string() && id->get_ref<const std::string&>() == active_id) return &klass;
  }
  if (!first_usable) return refuse("没有可用的班级。");
  return first_usable;
}

std::expected<int, std::string> parse_class_weekday(const Json* value) {
  const std::string word =
      value && value->is_string() ? std::string(text::trim(value->get_ref<const std::string&>())) : std::string();
  // Also accepts the texts "0" to "4"; matching is exact, so any other spelling falls through to a
  // refusal.
  static const std::vector<std::vector<std::string_view>> kWords = {
      {"周一", "星期一", "礼拜一", "0"}, {"周二", "星期二", "礼拜二", "1"}, {"周三", "星期三", "礼拜三", "2"},
      {"周四", "星期四", "礼拜四", "3"}, {"周五", "星期五", "礼拜五", "4"},
  };
  for (std::size_t d = 0; d < kWords.size(); ++d) {
    for (std::string_view w : kWords[d]) {
      if (word == w) return static_cast<int>(d);
    }
  }
  // Weekend words get their own message; every other unknown text gets the general one.
  if (word == "周六" || word == "周日" || word == "星期六" || word == "星期日") return refuse("班级课表只有周一至周五。");
  return refuse("星期无效，请使用周一至周五。");
}

std::expected<std::size_t, std::string> parse_class_period(const Json* value, const Json& timetable) {
  const std::optional<std::int64_t> number = whole_number_argument(value);
  if (!number) return refuse("节次必须是从 1 开始的正整数。");
  const Json* classes = member(timetable, "classes");
  const std::size_t count = classes && classes->is_array() ? classes->size() : 0;
  // With 8 rows, period 3 gives index 2 and period 9 is refused, naming 8. A timetable without a
  // "classes" list has 0 rows, so every period is refused.
  if (*number < 1 || static_cast<std::uint64_t>(*number) > count) {
    return std::unexpected("节次超出范围，当前班级课表共有 " + std::to_string(count) + " 节。");
  }
  return static_cast<std::size_t>(*number - 1);
}

PlatformToolAnswer dispatch_class_platform_tool(std::string_view name, const Json& arguments,
                                                PlatformSnapshot& snapshot, std::string_view today) {
  // Name matching is exact; the roster and grades tools are routed here as well.
  if (name == "platform_class_schedule") return run_class_schedule_tool(arguments, snapshot);
  if (name == "platform_funds") return run_funds_tool(arguments, snapshot, today);
  if (name == "platform_roster") return run_roster_tool(arguments, snapshot);
  if (name == "platform_grades") return run_grades_tool(arguments, snapshot, today);
  return std::unexpected("未知工具：" + std::string(name));
}

PlatformToolAnswer run_class_schedule_tool(const Json& arguments, PlatformSnapshot& snapshot) {
  const std::string action = trimmed_text_field(arguments, "action");
  // An empty action means reading.
  const bool get = action.empty() || action == "get" || action == "list" || action == "query";
  const bool set = action == "set" || action == "set_cell";
  const bool clear = action == "clear" || action == "clear_cell";
  if (!get && !set && !clear) return refuse("不支持的班级课表操作。");

  std::string course;
  if (set) {
    // The course is required before the class is looked up, so a missing course is refused even
    // when no class exists.
    course = trimmed_text_field(arguments, "course");
    if (course.empty()) return refuse("课程内容不能为空。");
  }
  auto klass = find_active_class(snapshot);
  if (!klass) return std::unexpected(klass.error());
  Json& active = **klass;

  // Reading returns the timetable as stored, or null when missing, and produces no mutation.
  if (get) {
    const Json* schedule = member(active, "classSchedule");
    PlatformToolOutcome outcome;
    outcome.result = Json{{"ok", true}, {"schedule", schedule ? *schedule : Json(nullptr)}};
    return outcome;
  }

  if (!member(active, "classSchedule")) return refuse("当前班级没有课表。");
  Json& timetable = active["classSchedule"];
  // The day is parsed before the period, so a bad day is the error reported when both are wrong.
  auto weekday = parse_class_weekday(member(arguments, "day"));
  if (!weekday) return std::unexpected(weekday.error());
  auto period = parse_class_period(member(arguments, "period"), timetable);
  if (!period) return std::unexpected(period.error());
  const auto column = static_cast<std::size_t>(*weekday);
  Json* row = timetable_row(timetable, *period);

  if (set) {
    if (row) {
      while (row->size() < 5) row->push_back("");
      (*row)[column] = course;
    }
    // Setting a cell is stored at once (confirm false); the period is reported 1-based again.
    return homeroom_changed(snapshot,
                   Json{{"ok", true},
                        {"action", "set_cell"},
                        {"day", kWeekdayNames[column]},
                        {"period", static_cast<std::int64_t>(*period + 1)},
                        {"course", course}},
                   false);
  }

  std::string previous;
  // The old text is kept so the model can report what was cleared; a non-string cell reports "".
  if (row && column < row->size()) {
    Json& cell = (*row)[column];
    if (cell.is_string()) previous = cell.get<std::string>();
    cell = "";
  }
  // Clearing asks for confirmation, so in an unconfirmed turn this change is held back.
  return homeroom_changed(snapshot, Json{{"ok", true}, {"action", "clear_cell"}, {"previous", previous}}, true);
}

PlatformToolAnswer run_funds_tool(const Json& arguments, PlatformSnapshot& snapshot, std::string_view today) {
  const std::string action = trimmed_text_field(arguments, "action");
  if (action.empty() || action == "get" || action == "list" || action == "query") {
    auto klass = find_active_class(snapshot);
    if (!klass) return std::unexpected(klass.error());
    const Json* stored = member(**klass, "classFundTransactions");
    // All stored entries are listed, deleted ones included; only the balance skips them. Income
    // 50, expense 12.5 and a deleted income of 100 give 37.5.
    Json transactions = stored ? *stored : Json::array();
    double balance = 0.0;
    if (transactions.is_array()) {
      for (const Json& entry : transactions) balance += signed_fund_amount(entry);
    }
    PlatformToolOutcome outcome;
    outcome.result = Json{{"ok", true}, {"balance", round_to_cents(balance)}, {"transactions", std::move(transactions)}};
    return outcome;
  }

  if (action == "add" || action == "create") {
    const std::string direction_word = trimmed_text_field(arguments, "direction");
    std::string direction;
    if (direction_word == "收入" || direction_word == "income" || direction_word == "in") {
      direction = "income";
    } else if (direction_word == "支出" || direction_word == "expense" || direction_word == "out") {
      direction = "expense";
    } else {
      return refuse("班费方向请写「收入」或「支出」。");
    }
    const Json* amount = member(arguments, "amount");
    // The negated comparison also refuses NaN, because NaN > 0 is false.
    if (!amount || !amount->is_number() || !(amount->get<double>() > 0.0)) return refuse("班费金额必须大于 0。");
    // The entry is complete before the class is looked up; the amount is stored rounded to cents
    // and an unusable date falls back to `today`.
    Json entry{{"schemaVersion", 1},
               {"id", "fund-" + new_id()},
               {"date", leading_day_or_today(trimmed_text_field(arguments, "date"), today)},
               {"direction", direction},
               {"amount", round_to_cents(amount->get<double>())},
               {"note", trimmed_text_field(arguments, "note")},
               {"deletedAt", nullptr}};
    entry["createdAt"] = local_timestamp_text();
    entry["updatedAt"] = local_timestamp_text();
    auto klass = find_active_class(snapshot);
    if (!klass) return std::unexpected(klass.error());
    Json& active = **klass;
    Json& transactions = active["classFundTransactions"];
    // A missing or non-list transaction field is replaced by a new list before the append.
    if (!transactions.is_array()) transactions = Json::array();
    transactions.push_back(entry);
    active["updatedAt"] = local_timestamp_text();
    // Adding is stored at once; the new entry is echoed back to the model, id included.
    return homeroom_changed(snapshot, Json{{"ok", true}, {"action", "add"}, {"transaction", std::move(entry)}}, false);
  }

  if (action == "delete" || action == "remove") {
    const std::string id = trimmed_text_field(arguments, "id");
    if (id.empty()) return refuse("删除班费需要 id。");
    auto klass = find_active_class(snapshot);
    if (!klass) return std::unexpected(klass.error());
    Json& active = **klass;
    // The list is checked read-only first, so a missing field is not created just to be refused.
    if (const Json* list = member(active, "classFundTransactions"); !list || !list->is_array()) {
      return refuse("当前班级没有班费记录。");
    }
    Json& transactions = active["classFundTransactions"];
    const std::size_t before = transactions.size();
    lists::remove_entries_by_id(transactions, id);
    // An unchanged size means no entry had that id.
    if (transactions.size() == before) return refuse("没有这条班费记录。");
    // Deletion asks for confirmation before it is saved.
    return homeroom_changed(snapshot, Json{{"ok", true}, {"action", "delete"}, {"id", id}}, true);
  }

  return refuse("不支持的班费操作。");
}

}  // namespace qv::copilot
