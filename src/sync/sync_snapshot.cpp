/*
 * Builds the single JSON document a paired phone fetches from the snapshot route, and registers
 * that route alongside the attachment and resource-library routes. build_sync_snapshot copies the
 * workspace pointer under the state's lock, clones database access from it, then reads tasks, the
 * timetable, several settings documents, non-teaching records, file records and notifications. The
 * first read error it meets is returned unchanged. The helpers above it pick the active class
 * timetable, the current and listed custom countdowns, and each notification's attachment entries;
 * they are declared in the header. Absent settings become JSON null, except work records, which
 * fall back to an empty version-1 document.
 */
#include "sync/sync_snapshot.hpp"

#include <algorithm>
#include <ctime>
#include <utility>

#include "core/text.hpp"
#include "profile/profile_store.hpp"
#include "records/non_teaching.hpp"
#include "records/notifications.hpp"
#include "records/tasks.hpp"
#include "storage/file_record_store.hpp"
#include "storage/open_workspace.hpp"
#include "storage/settings.hpp"
#include "sync/attachment_download.hpp"
#include "sync/pairing.hpp"
#include "sync/phone_resources.hpp"
#include "timetable/schedule_model.hpp"
#include "timetable/schedule_store.hpp"

namespace qv::sync {

namespace {

Json countdown_json(const CountdownEntry& e) { return Json{{"date", e.date}, {"name", e.name}}; }

// Entries of a document: each entry of an array, or the document read as one entry.
std::vector<CountdownEntry> entries_of(const Json& document) {
  std::vector<CountdownEntry> out;
  // An array keeps only the elements read_countdown_entry accepts; any other document is read as
  // one entry, so an object yields zero or one item.
  if (document.is_array()) {
    for (const auto& v : document)
      if (auto e = read_countdown_entry(v)) out.push_back(std::move(*e));
  } else if (auto e = read_countdown_entry(document)) {
    out.push_back(std::move(*e));
  }
  return out;
}

Result<Json> setting_value(storage::Database& db, std::string_view key) {
  auto entry = storage::get_setting(db, key);
  if (!entry) return fail(entry.error());
  // A setting that is not stored is answered as JSON null rather than an error; only a failed read
  // is passed on.
  if (!*entry) return Json(nullptr);
  return std::move((*entry)->value);
}

std::string local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  // The result has the YYYY-MM-DD form, which compares as text in date order;
  // current_custom_countdown relies on that. Sixteen bytes hold the ten characters and the
  // terminator.
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

template <class T, class Writer>
Json records_json(const std::vector<T>& items, Writer write) {
  Json out = Json::array();
  for (const auto& item : items) {
    std::string text;
    write(text, item);
    out.push_back(Json::parse(text));
  }
  return out;
}

}  // namespace

std::optional<CountdownEntry> current_custom_countdown(const Json& list_document, const Json& single_document,
                                                       std::string_view today) {
  auto candidates = entries_of(list_document);
  // The v2 list wins whenever it yields at least one readable entry; the v1 single document is
  // read only when it yields none.
  if (candidates.empty()) candidates = entries_of(single_document);
  // Dates are compared as strings, which orders correctly because both sides are YYYY-MM-DD. An
  // entry dated today stays; one dated the day before is dropped.
  std::erase_if(candidates, [&](const CountdownEntry& e) { return e.date < today; });
  if (candidates.empty()) return std::nullopt;
  // The earliest remaining date wins, with ties broken by name: two entries on the same day named
  // B and A give A.
  return *std::min_element(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return a.date != b.date ? a.date < b.date : a.name < b.name;
  });
}

std::vector<CountdownEntry> custom_countdown_list(const Json& list_document, const Json& single_document) {
  // Unlike current_custom_countdown, no date filter applies here, so past entries stay listed. A
  // list document that is not an array is skipped entirely, and the v1 document is then read as a
  // single entry.
  if (list_document.is_array()) {
    auto entries = entries_of(list_document);
    if (!entries.empty()) return entries;
  }
  if (auto e = read_countdown_entry(single_document)) return {std::move(*e)};
  return {};
}

std::string with_teacher_suffix(std::string_view text) {
  // The suffix is added once: a nickname that already ends with it is returned unchanged.
  if (text.ends_with("老师")) return std::string(text);
  return std::string(text) + "老师";
}

Json active_class_schedule(const Json& homeroom) {
  if (!homeroom.is_object()) return nullptr;
  auto classes = homeroom.find("classes");
  // Null when there is no non-empty classes array. Otherwise the class whose string id equals
  // activeClassId is chosen, falling back to the first class when activeClassId is absent or
  // matches nothing.
  if (classes == homeroom.end() || !classes->is_array() || classes->empty()) return nullptr;
  const Json* chosen = &classes->front();
  auto active = homeroom.find("activeClassId");
  if (active != homeroom.end() && active->is_string()) {
    for (const auto& c : *classes) {
      if (!c.is_object()) continue;
      auto id = c.find("id");
      if (id != c.end() && id->is_string() && *id == *active) {
        chosen = &c;
        break;
      }
    }
  }
  // The fallback first element may not be an object, so it is checked before find is called on it.
  if (!chosen->is_object()) return nullptr;
  auto schedule = chosen->find("classSchedule");
  return schedule == chosen->end() ? Json(nullptr) : *schedule;
}

Json notification_attachment_item(const storage::FileRecord& record) {
  return Json{{"id", record.id},
              {"mimeType", std::string(mime_type_for_extension(record.absolute_path))},
              {"name", record.file_name},
              {"sizeBytes", record.size_bytes ? Json(*record.size_bytes) : Json(nullptr)}};
}

Json default_work_records_document() { return Json{{"records", Json::array()}, {"schemaVersion", 1}}; }

Result<Json> build_sync_snapshot(const std::shared_ptr<MobileSyncState>& state, std::optional<std::string> today) {
  std::shared_ptr<storage::OpenWorkspace> workspace;
  {
    // Only the shared pointer is copied under the lock. All database reads afterwards run without
    // holding it, on access cloned from that workspace.
    auto guard = state->workspace_lock.lock();
    if (!guard) return fail(sync_state_invalid_error());
    workspace = state->workspace;
  }
  if (!workspace) return fail(sync_state_invalid_error());
  const auto access = storage::clone_workspace_access(*workspace);
  storage::Database& db = *access.database;

  auto pending = records::list_tasks(db, "pending");
  if (!pending) return fail(pending.error());
  auto completed = records::list_tasks(db, "completed");
  if (!completed) return fail(completed.error());
  auto schedule = timetable::load_schedule(db);
  if (!schedule) return fail(schedule.error());
  auto homeroom = setting_value(db, "homeroom.workspace.v1");
  if (!homeroom) return fail(homeroom.error());
  auto work_records = setting_value(db, "work.records.v1");
  if (!work_records) return fail(work_records.error());
  if (work_records->is_null()) *work_records = default_work_records_document();
  auto non_teaching = records::list_non_teaching_records(db);
  if (!non_teaching) return fail(non_teaching.error());
  auto files = storage::list_file_records(db);
  if (!files) return fail(files.error());
  // Keeps only active, non-directory files owned by a notification and carrying an owner id. That
  // filter is what makes the *f.owner_id dereference during attachment matching valid.
  std::erase_if(*files, [](const storage::FileRecord& r) {
    return r.owner_type != "notification" || !r.owner_id || r.status != "active" || r.is_directory;
  });
  auto notifications = records::list_notifications(db, std::nullopt);
  if (!notifications) return fail(notifications.error());

  Json teacher = nullptr;
  // A failed profile read is not an error here: the teacher name stays null, whereas every other
  // failed read aborts the snapshot.
  if (auto profile = profile::get_personal_profile(db)) {
    const std::string_view nickname = text::trim(profile->nickname);
    if (!nickname.empty()) teacher = with_teacher_suffix(nickname);
  }

  auto list_document = setting_value(db, "calendar.customCountdowns.v2");
  if (!list_document) return fail(list_document.error());
  auto single_document = setting_value(db, "calendar.customCountdown.v1");
  if (!single_document) return fail(single_document.error());
  const std::string day = today ? *today : local_today();
  const auto current = current_custom_countdown(*list_document, *single_document, day);
  Json countdown = nullptr;
  // A custom countdown that is still upcoming takes precedence and is tagged with source "custom".
  // Otherwise the stored effective countdown is passed through as it is, or null when it is unset.
  if (current) {
    countdown = countdown_json(*current);
    countdown["source"] = "custom";
  } else {
    auto effective = setting_value(db, "calendar.effectiveCountdown.v1");
    if (!effective) return fail(effective.error());
    countdown = std::move(*effective);
  }
  auto grades = setting_value(db, "grades.workspace.v1");
  if (!grades) return fail(grades.error());

  Json tasks = records_json(*pending, records::write_task);
  // Pending tasks come first, then completed ones, each group in the order list_tasks returns it.
  for (auto& t : records_json(*completed, records::write_task)) tasks.push_back(std::move(t));
  Json notes = Json::array();
  for (const auto& n : *notifications) {
    std::string text;
    records::write_notification(text, n);
    Json item = Json::parse(text);
    Json attachments = Json::array();
    // Every notification scans all filtered files, so the work grows with the number of
    // notifications times the number of files.
    for (const auto& f : *files)
      if (*f.owner_id == n.id) attachments.push_back(notification_attachment_item(f));
    item["attachments"] = std::move(attachments);
    notes.push_back(std::move(item));
  }
  Json custom_list = Json::array();
  for (const auto& e : custom_countdown_list(*list_document, *single_document)) custom_list.push_back(countdown_json(e));

  Json snapshot = Json::object();
  snapshot["capabilities"] = Json::array({"nonTeachingRecords.v1", "classFundTransactions.v1", "studentProfile.v1",
                                          "classSchedule.v1", "pointRewards.v1", "grades.v1"});
  snapshot["classSchedule"] = active_class_schedule(*homeroom);
  snapshot["countdown"] = std::move(countdown);
  // This repeats the current custom entry without the source tag, whereas countdown may hold the
  // stored effective one instead.
  snapshot["customCountdown"] = current ? countdown_json(*current) : Json(nullptr);
  snapshot["customCountdowns"] = std::move(custom_list);
  snapshot["grades"] = std::move(*grades);
  snapshot["homeroom"] = std::move(*homeroom);
  snapshot["nonTeachingRecords"] = records_json(*non_teaching, records::write_non_teaching_record);
  snapshot["notifications"] = std::move(notes);
  snapshot["protocolVersion"] = std::string(kProtocolVersion);
  // load_schedule can succeed with no stored schedule, and that case becomes null.
  snapshot["schedule"] = *schedule ? timetable::schedule_model_to_json(**schedule) : Json(nullptr);
  snapshot["serverTime"] = utc_now_text();
  snapshot["tasks"] = std::move(tasks);
  snapshot["teacherDisplayName"] = std::move(teacher);
  snapshot["workRecords"] = std::move(*work_records);
  snapshot["workspaceName"] = workspace_display_name(*state);
  return snapshot;
}

void register_sync_snapshot_routes() {
  // This route always uses the local date, because the lambda passes no today.
  register_sync_document_route("/api/v1/snapshot",
                               [](const std::shared_ptr<MobileSyncState>& state) { return build_sync_snapshot(state); });
  register_sync_route("GET", "/api/v1/event-attachments", download_event_attachment);
  register_sync_route("GET", "/api/v1/notification-attachments", download_notification_attachment);
  register_sync_route("GET", "/api/v1/resource-library", list_resource_library);
  register_sync_route("GET", "/api/v1/resource-library/file", download_resource_file);
}

}  // namespace qv::sync
