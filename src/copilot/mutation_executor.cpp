/*
 * Writes the mutations produced by the copilot's tools into the workspace database, one at a time
 * and in list order. apply_one reads each mutation's kind and routes it to the task, notification,
 * annotation, meeting, recycle-bin, timetable or settings functions. Members are read leniently,
 * so a missing or non-text value takes a default, and each success adds one summary line. The
 * first failure stops the run and returns its error, while mutations written before it stay
 * written. The file also normalizes notification types and turns due texts into reminder times.
 */
#include "copilot/mutation_executor.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "copilot/platform_snapshot.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "records/annotations.hpp"
#include "records/meeting_research.hpp"
#include "records/notifications.hpp"
#include "records/recycle_bin.hpp"
#include "records/tasks.hpp"
#include "storage/reminders.hpp"
#include "storage/settings.hpp"
#include "timetable/schedule_model.hpp"
#include "timetable/schedule_store.hpp"

namespace qv::copilot {

namespace {

using storage::Database;

// A member used only when it is a JSON string; anything else counts as absent.
std::optional<std::string> text_member(const Json& m, const char* key) {
  if (!m.is_object()) return std::nullopt;
  auto it = m.find(key);
  if (it == m.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string text_or(const Json& m, const char* key, std::string_view fallback) {
  // Any member that is absent or not text takes the fallback, so a kind given as a number reads as
  // empty and ends in the unknown-kind error.
  auto v = text_member(m, key);
  return v ? std::move(*v) : std::string(fallback);
}

// "schedule", "state" and "items": any value, JSON null included; only a missing member
// takes the default.
Json value_or(const Json& m, const char* key, Json fallback) {
  if (!m.is_object()) return fallback;
  auto it = m.find(key);
  return it == m.end() ? std::move(fallback) : *it;
}

bool present_not_blank(const std::optional<std::string>& v) { return v && !text::is_blank(*v); }

// The current local time with its UTC offset, e.g. 2026-12-15T09:30:00.125+08:00.
std::string local_rfc3339_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // Nanoseconds within the current second; the correction below keeps the value non-negative for
  // times before the epoch.
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % 1000000000;
  if (nanos < 0) nanos += 1000000000;
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = base;
  char fraction[16] = {0};
  // The fraction uses the shortest of three, six or nine digits that loses nothing, and is omitted
  // at zero: 125000000 ns gives .125, and 125500000 ns gives .125500.
  if (nanos != 0) {
    if (nanos % 1000000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(nanos / 1000000));
    } else if (nanos % 1000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1000));
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
    }
  }
  out += fraction;
  // tm_gmtoff is in seconds east of UTC: 28800 s becomes 480 minutes and prints +08:00, and -12600
  // s prints -03:30.
  long offset = local.tm_gmtoff / 60;
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  const int hours = static_cast<int>(offset / 60 % 100), minutes = static_cast<int>(offset % 60);
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", sign, hours, minutes);
  out += zone;
  return out;
}

bool digits_at(std::string_view s, std::size_t pos, std::size_t n) {
  // The bounds check comes first, so the scan never reads past the text.
  if (pos + n > s.size()) return false;
  for (std::size_t i = pos; i < pos + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

int number_at(std::string_view s, std::size_t pos, std::size_t n) {
  // Reads digits without checking them; callers test the same span with digits_at first.
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

Status create_task_mutation(Database& db, const Json& m) {
  const std::string content = text_or(m, "content", "");
  const auto description = text_member(m, "description");
  const auto due_at = text_member(m, "dueAt");
  // The source is kept only when it is non-blank and names a notification that exists. A failed
  // lookup also drops it, so the task is still created, just without the link.
  std::optional<std::string> source = text_member(m, "sourceNotificationId");
  if (present_not_blank(source)) {
    auto exists = records::notification_exists(db, *source);
    if (!exists || !*exists) source.reset();
  } else {
    source.reset();
  }
  auto task = records::create_task(db, content, description, due_at, source, false);
  if (!task) return fail(task.error());
  if (present_not_blank(due_at)) {
    // The reminder is a convenience beside the task: a refused time leaves the task as it is.
    (void)storage::schedule_reminder(db, "task", task->id, reminder_time_from_due_text(*due_at));
  }
  return {};
}

Status create_notification_mutation(Database& db, const Json& m) {
  const std::string title = text_or(m, "title", "");
  // The type is normalized before storing, so free text such as 教研活动 is stored as
  // teaching_research.
  const std::string category = normalize_notification_type(text_or(m, "notificationType", "normal"));
  const auto body = text_member(m, "body");
  const auto temp_id = text_member(m, "tempId");
  // A non-blank tempId is passed as the notification's id; otherwise create_notification is called
  // with no id.
  if (present_not_blank(temp_id)) {
    auto stored = records::insert_notification_with_id(db, *temp_id, title, category, body);
    if (!stored) return fail(stored.error());
    return {};
  }
  auto created = records::create_notification(db, title, category, body);
  if (!created) return fail(created.error());
  return {};
}

Status save_meeting_mutation(Database& db, const Json& m) {
  const std::string id = text_or(m, "id", "");
  // The mutation names no attachments: a record that exists keeps the ones it has.
  std::vector<records::MeetingResearchAttachment> images;
  std::vector<records::MeetingResearchAttachment> audios;
  if (!id.empty()) {
    // An empty id skips the lookup, and a failed lookup leaves both lists empty, so only a found
    // record keeps its attachments.
    if (auto existing = records::get_meeting_research_record(db, id)) {
      images = std::move(existing->images);
      audios = std::move(existing->audios);
    }
  }
  auto saved = records::save_meeting_research_record(db, id, text_or(m, "recordType", "meeting"),
                                                     text_or(m, "title", ""), text_or(m, "content", ""), images, audios);
  if (!saved) return fail(saved.error());
  return {};
}

Status save_document(Database& db, std::string_view key, const Json& value) {
  auto saved = storage::save_setting(db, key, value);
  if (!saved) return fail(saved.error());
  return {};
}

Status save_countdowns_mutation(Database& db, const Json& m) {
  // Both settings are written from one list. The whole list goes under the v2 key, and its first
  // item, or null when the list is empty or not a list, goes under the v1 key; with items [a, b],
  // v1 holds a.
  const Json items = value_or(m, "items", Json::array());
  // The v1 write happens only after the v2 write has succeeded.
  if (auto ok = save_document(db, "calendar.customCountdowns.v2", items); !ok) return ok;
  const Json first = items.is_array() && !items.empty() ? items[0] : Json(nullptr);
  return save_document(db, "calendar.customCountdown.v1", first);
}

Status save_schedule_mutation(Database& db, const Json& m) {
  // A missing schedule is passed on as null. Anything the model builder refuses is reported with
  // the invalid-mutation code, not with the builder's own error.
  auto model = timetable::schedule_model_from_value(value_or(m, "schedule", Json(nullptr)));
  if (!model) return fail(app_error("AI_PLATFORM_MUTATION_INVALID", "课表变更数据无效。", false));
  auto saved = timetable::save_schedule(db, std::move(*model));
  if (!saved) return fail(saved.error());
  return {};
}

template <class T>
Status done(const Result<T>& r) {
  if (!r) return fail(r.error());
  return {};
}

// Applies one mutation; the summary line on success.
Result<std::string> apply_one(Database& db, const Json& m) {
  const std::string kind = text_or(m, "kind", "");
  // Turns a status into the fixed summary text, or passes its error on unchanged.
  auto line = [](Status s, std::string text) -> Result<std::string> {
    if (!s) return fail(s.error());
    return text;
  };
  if (kind == "taskCreate") return line(create_task_mutation(db, m), "已新建待办");
  if (kind == "taskUpdate") {
    return line(done(records::update_task(db, text_or(m, "id", ""), text_or(m, "content", ""),
                                          text_member(m, "description"), text_member(m, "dueAt"), false)),
                "已更新待办");
  }
  if (kind == "taskSetStatus") {
    // The status defaults to completed; any other status gets the restore summary.
    const std::string status = text_or(m, "status", "completed");
    return line(done(records::set_task_status(db, text_or(m, "id", ""), status)),
                status == "completed" ? "已完成待办" : "已恢复待办");
  }
  if (kind == "taskDelete") return line(records::trash_task(db, text_or(m, "id", "")), "已删除待办");
  if (kind == "notificationCreate") return line(create_notification_mutation(db, m), "已收录通知");
  if (kind == "notificationUpdate") {
    return line(done(records::update_notification(db, text_or(m, "id", ""), text_or(m, "title", ""),
                                                  normalize_notification_type(text_or(m, "notificationType", "normal")),
                                                  text_member(m, "body"))),
                "已更新通知");
  }
  if (kind == "notificationDelete") return line(records::trash_notification(db, text_or(m, "id", "")), "已删除通知");
  if (kind == "annotationCreate") {
    return line(done(records::create_annotation(db, text_or(m, "targetType", "file"), text_or(m, "targetId", ""),
                                                text_or(m, "content", ""), std::nullopt)),
                "已添加上课备注");
  }
  if (kind == "annotationUpdate") {
    // The edit time comes from the clock here, not from the mutation.
    return line(done(records::update_annotation(db, text_or(m, "id", ""), text_or(m, "content", ""),
                                                local_rfc3339_now())),
                "已更新上课备注");
  }
  if (kind == "annotationDelete") return line(records::delete_annotation(db, text_or(m, "id", "")), "已删除上课备注");
  if (kind == "meetingSave") return line(save_meeting_mutation(db, m), "已保存会议/教研记录");
  if (kind == "meetingDelete") {
    return line(done(records::trash_meeting_research_record(db, text_or(m, "id", ""))), "已删除会议/教研记录");
  }
  if (kind == "recycleRestore") return line(records::restore_recycle_object(db, text_or(m, "id", "")), "已从回收站恢复");
  if (kind == "saveSchedule") return line(save_schedule_mutation(db, m), "已更新个人课表");
  if (kind == "saveHomeroom") {
    // Only a missing state takes the default document; a state given as null is saved as null.
    return line(save_document(db, "homeroom.workspace.v1", value_or(m, "state", default_homeroom_document())),
                "已更新班主任数据");
  }
  if (kind == "saveGrades") {
    return line(save_document(db, "grades.workspace.v1", value_or(m, "state", default_grades_document())), "已更新成绩");
  }
  if (kind == "saveWorkRecords") {
    return line(save_document(db, "work.records.v1",
                              value_or(m, "state", Json{{"schemaVersion", 1}, {"records", Json::array()}})),
                "已更新工作记录");
  }
  if (kind == "saveCountdowns") return line(save_countdowns_mutation(db, m), "已更新期待日");
  // A missing or unknown kind fails with the kind quoted in the message, which stops the whole
  // run.
  return fail(app_error_with_message("AI_PLATFORM_MUTATION_INVALID", "未知的平台变更类型：" + kind, false));
}

}  // namespace

std::string normalize_notification_type(std::string_view input) {
  const std::string_view trimmed = text::trim(input);
  // Only ASCII letters are lowered, so Meeting and MEETING match, while Chinese text is compared
  // as it is.
  std::string lower(trimmed);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto is = [&](std::initializer_list<std::string_view> words) {
    for (auto w : words)
      if (lower == w) return true;
    return false;
  };
  if (is({"会议", "meeting"})) return "meeting";
  if (is({"培训", "training"})) return "training";
  if (is({"教研", "research", "teaching_research"})) return "teaching_research";
  if (is({"竞赛", "比赛", "competition"})) return "competition";
  if (is({"normal", "notice", "general", "other", "admin", "administrative", "通知", "行政", "其他"})) return "normal";
  // Substring tests run only after no exact word matched. They use the trimmed text with its
  // original case, in a fixed order, so 培训会议 has 会 and 议 and becomes meeting before 培训 is tested.
  auto contains = [&](std::string_view part) { return trimmed.find(part) != std::string_view::npos; };
  // 会 and 议 need not be adjacent; 教研会 has no 议 and falls through to teaching_research.
  if (contains("会") && contains("议")) return "meeting";
  if (contains("教研")) return "teaching_research";
  if (contains("培训")) return "training";
  if (contains("竞赛") || contains("比赛")) return "competition";
  // Anything unrecognized, empty text included, becomes normal.
  return "normal";
}

std::string reminder_time_from_due_text(std::string_view due) {
  // YYYY-MM-DDTHH:MM, optionally followed by :SS, and nothing else.
  const bool shaped = (due.size() == 16 || due.size() == 19) && digits_at(due, 0, 4) && due[4] == '-' &&
                      digits_at(due, 5, 2) && due[7] == '-' && digits_at(due, 8, 2) && due[10] == 'T' &&
                      digits_at(due, 11, 2) && due[13] == ':' && digits_at(due, 14, 2) &&
                      (due.size() == 16 || (due[16] == ':' && digits_at(due, 17, 2)));
  // Text of any other shape is handed on unchanged as the reminder time.
  if (!shaped) return std::string(due);
  std::tm tm{};
  tm.tm_year = number_at(due, 0, 4) - 1900;
  tm.tm_mon = number_at(due, 5, 2) - 1;
  tm.tm_mday = number_at(due, 8, 2);
  tm.tm_hour = number_at(due, 11, 2);
  tm.tm_min = number_at(due, 14, 2);
  tm.tm_sec = due.size() == 19 ? number_at(due, 17, 2) : 0;
  // -1 lets mktime decide whether daylight saving applies at that local time.
  tm.tm_isdst = -1;
  // The year is not range-checked. Hour 24 or minute 60 is refused, and the text is returned as
  // given.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) {
    return std::string(due);
  }
  // Month and day are saved before mktime, because mktime normalizes tm in place; a 31st in a
  // 30-day month comes back as the 1st of the next month and fails the comparison.
  const int month = tm.tm_mon, day = tm.tm_mday;
  const std::time_t t = std::mktime(&tm);
  // mktime folds a day the month does not have (31 April) into the next month: no time then.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mon != month || tm.tm_mday != day) return std::string(due);
  return format_timestamp(std::chrono::system_clock::from_time_t(t));
}

Result<PlatformMutationOutcome> apply_platform_mutations(const storage::OpenWorkspace& workspace,
                                                         const std::vector<PlatformMutation>& mutations) {
  PlatformMutationOutcome outcome;
  // An empty list touches no database and reports applied as false.
  if (mutations.empty()) return outcome;
  Database& db = *workspace.database;
  for (const auto& m : mutations) {
    auto line = apply_one(db, m);
    // The first failure returns its error and drops the summary; mutations already applied are not
    // undone here.
    if (!line) return fail(line.error());
    outcome.summary.push_back(std::move(*line));
  }
  // applied is set only after every mutation has succeeded.
  outcome.applied = true;
  return outcome;
}

}  // namespace qv::copilot
