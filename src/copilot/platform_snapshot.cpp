/*
 * Builds the copilot's snapshot by reading the stores in a fixed order: first the timetable, then
 * the work-record and countdown documents, then the task, notification, meeting and recycle lists,
 * then the homeroom and grades documents. A failed document read ends the build at once with its
 * error. Record lists go through append_records, which writes each record as text and parses that
 * text back into JSON. The clock is read once and turned into local time, which gives the date,
 * time and weekday fields, and the collected parts are then moved into one object.
 */
#include "copilot/platform_snapshot.hpp"

#include <ctime>
#include <optional>
#include <string>

#include "records/meeting_research.hpp"
#include "records/notifications.hpp"
#include "records/recycle_bin.hpp"
#include "records/tasks.hpp"
#include "storage/records.hpp"
#include "storage/settings.hpp"
#include "timetable/schedule_store.hpp"

namespace qv::copilot {

namespace {

// A stored document's value, `fallback` when the key has no row.
Result<Json> document(storage::Database& db, std::string_view key, Json fallback) {
  // get_setting yields an expected holding an optional entry: the outer error is a failed read,
  // and an empty optional is a key with no row.
  auto entry = storage::get_setting(db, key);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return fallback;
  return std::move((*entry)->value);
}

// The records written by `write` as one JSON array; a failed listing gives [].
template <class List, class Write>
void append_records(Json& array, const List& list, Write write) {
  // A failed listing adds nothing and leaves the array as it was; for tasks, the pending records
  // come first, then the completed ones.
  if (!list) return;
  for (const auto& record : *list) {
    std::string text;
    write(text, record);
    // A record whose written text does not parse is skipped without notice, so the array can be
    // shorter than the list.
    if (auto value = json::parse(text)) array.push_back(std::move(*value));
  }
}

std::string format_local(const std::tm& tm, const char* pattern) {
  char buffer[64];
  // strftime returns 0 when the result would not fit in 64 bytes, which gives an empty text; the
  // patterns below produce at most 19 characters.
  const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
  return std::string(buffer, n);
}

}  // namespace

Json default_homeroom_document() {
  return Json{{"schemaVersion", 1}, {"activeClassId", ""}, {"classes", Json::array()}};
}

Json default_grades_document() { return Json{{"schemaVersion", 3}, {"exams", Json::array()}}; }

Result<PlatformSnapshot> build_platform_snapshot(const storage::OpenWorkspace& workspace) {
  return build_platform_snapshot(*workspace.database, std::chrono::system_clock::now());
}

Result<PlatformSnapshot> build_platform_snapshot(storage::Database& db, std::chrono::system_clock::time_point now) {
  auto schedule = timetable::load_schedule(db);
  if (!schedule) return std::unexpected(schedule.error());
  // No stored timetable: the empty document as it is, not passed through the normaliser.
  Json schedule_json = timetable::schedule_model_to_json(schedule->value_or(timetable::ScheduleModel{}));

  auto work_records = document(db, "work.records.v1", Json{{"schemaVersion", 1}, {"records", Json::array()}});
  if (!work_records) return std::unexpected(work_records.error());
  auto countdowns = document(db, "calendar.customCountdowns.v2", Json::array());
  if (!countdowns) return std::unexpected(countdowns.error());

  Json tasks = Json::array();
  append_records(tasks, records::list_tasks(db, "pending"), records::write_task);
  append_records(tasks, records::list_tasks(db, "completed"), records::write_task);
  Json notifications = Json::array();
  append_records(notifications, records::list_notifications(db, std::nullopt), records::write_notification);
  Json meetings = Json::array();
  append_records(meetings, records::list_meeting_research_records(db), records::write_meeting_record);
  Json recycle = Json::array();
  append_records(recycle, records::list_unified_recycle_entries(db), storage::write_recycle_entry);

  auto homeroom = document(db, "homeroom.workspace.v1", default_homeroom_document());
  if (!homeroom) return std::unexpected(homeroom.error());
  auto grades = document(db, "grades.workspace.v1", default_grades_document());
  if (!grades) return std::unexpected(grades.error());

  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // Indexed by tm_wday, which counts Sunday as 0, so Sunday comes first here, unlike the
  // Monday-first names in the schedule tool.
  static constexpr const char* kWeekdays[] = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};

  PlatformSnapshot snapshot = Json::object();
  snapshot["today"] = format_local(local, "%Y-%m-%d");
  snapshot["now"] = format_local(local, "%Y-%m-%d %H:%M:%S");
  snapshot["time"] = format_local(local, "%H:%M");
  snapshot["weekday"] = kWeekdays[local.tm_wday];
  // Marks the date and time fields above as wall-clock time in the machine's zone, not UTC.
  snapshot["timezone"] = "local";
  snapshot["schedule"] = std::move(schedule_json);
  snapshot["workRecords"] = std::move(*work_records);
  snapshot["countdowns"] = std::move(*countdowns);
  snapshot["tasks"] = std::move(tasks);
  snapshot["notifications"] = std::move(notifications);
  snapshot["meetings"] = std::move(meetings);
  snapshot["recycle"] = std::move(recycle);
  snapshot["homeroom"] = std::move(*homeroom);
  snapshot["grades"] = std::move(*grades);
  // Always starts empty; it is not read from any store.
  snapshot["annotations"] = Json::array();
  return snapshot;
}

}  // namespace qv::copilot
