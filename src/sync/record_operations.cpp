/*
 * Handlers for the phone's record operations, each registered under an (entity type, action) pair
 * and called with the workspace, the entity id and the JSON payload. A handler reads its payload
 * into a small input struct, failing on the first missing or invalid field, then hands off to one
 * call in the records layer. done() turns that call's Result into a Status. Countdowns live in two
 * settings: a list, and a single "current" entry that write_countdowns derives from the list each
 * time the list is written.
 */
#include "sync/record_operations.hpp"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <vector>

#include "core/text.hpp"
#include "records/meeting_research.hpp"
#include "records/meeting_types.hpp"
#include "records/non_teaching.hpp"
#include "records/notifications.hpp"
#include "records/recycle_bin.hpp"
#include "records/tasks.hpp"
#include "storage/open_workspace.hpp"
#include "storage/settings.hpp"
#include "sync/sync_operations.hpp"
#include "workspace/file_records.hpp"

namespace qv::sync {

namespace {

using storage::OpenWorkspace;

// The single-entry setting mirrors the list's current countdown and is rewritten with every list
// write.
constexpr std::string_view kCountdownList = "calendar.customCountdowns.v2";
constexpr std::string_view kCountdownSingle = "calendar.customCountdown.v1";

// Every payload validation failure in this file carries the INVALID_ARGUMENT code.
AppError invalid(std::string_view message) { return app_error("INVALID_ARGUMENT", message, false); }

// Keeps the error and drops the value of a successful outcome.
template <typename T>
Status done(const Result<T>& outcome) {
  if (!outcome) return fail(outcome.error());
  return {};
}

// ---- tasks ---------------------------------------------------------------------------

struct TaskInput {
  std::string title;
  std::optional<std::string> note;
  std::optional<std::string> due_at;
};

// The title is required and is read first, so a missing title fails before the other fields are
// looked at. For the due time, "2024-05-01" with "08:30" gives "2024-05-01T08:30:00". A date
// without a time gives "2024-05-01T23:59:00". A missing or empty date means no due time, even if
// dueTime is present.
Result<TaskInput> read_task_input(const Json& payload) {
  auto title = required_payload_text(payload, "title");
  if (!title) return fail(title.error());
  TaskInput input{std::move(*title), {}, {}};
  auto due_date = optional_payload_text(payload, "dueDate");
  auto due_time = optional_payload_text(payload, "dueTime");
  input.note = optional_payload_text(payload, "note");
  if (due_date && !due_date->empty()) {
    if (due_time && !due_time->empty())
      input.due_at = *due_date + "T" + *due_time + ":00";
    else
      input.due_at = *due_date + "T23:59:00";
  }
  return input;
}

Status task_create(const OpenWorkspace& ws, std::string_view id, const Json& payload) {
  auto input = read_task_input(payload);
  if (!input) return fail(input.error());
  // The phone's entity id becomes the task's id, so later operations from the phone can address
  // the same task.
  return done(records::insert_task_with_id(*ws.database, id, input->title, input->note, input->due_at));
}

Status task_update(const OpenWorkspace& ws, std::string_view id, const Json& payload) {
  auto input = read_task_input(payload);
  if (!input) return fail(input.error());
  return done(records::update_task(*ws.database, id, input->title, input->note, input->due_at, false));
}

// One handler factory for both complete and reopen; the target status string is captured by value
// in the returned handler.
SyncOperationHandler task_status(std::string status) {
  return [status = std::move(status)](const OpenWorkspace& ws, std::string_view id, const Json&) {
    return done(records::set_task_status(*ws.database, id, status));
  };
}

// Moves the task to the recycle bin rather than removing it, which is what makes the "restore"
// operation possible.
Status task_delete(const OpenWorkspace& ws, std::string_view id, const Json&) {
  return records::trash_task(*ws.database, id);
}

// Binds the recycle item type, so one factory serves restore for both tasks and notifications.
SyncOperationHandler restore_of(std::string item_type) {
  return [item_type = std::move(item_type)](const OpenWorkspace& ws, std::string_view id, const Json&) {
    return restore_recycled_record(*ws.database, item_type, id);
  };
}

// ---- notifications -------------------------------------------------------------------

struct NotificationInput {
  std::string type;
  std::string title;
  std::optional<std::string> body;
};

// A missing type or "other" is stored as "normal", and "research" as "teaching_research". Any
// other text passes through unchanged. The body comes from the payload's "text" key.
Result<NotificationInput> read_notification_input(const Json& payload) {
  NotificationInput input;
  auto type = optional_payload_text(payload, "notificationType");
  if (!type || *type == "other")
    input.type = "normal";
  else if (*type == "research")
    input.type = "teaching_research";
  else
    input.type = *type;
  auto title = required_payload_text(payload, "title");
  if (!title) return fail(title.error());
  input.title = std::move(*title);
  input.body = optional_payload_text(payload, "text");
  return input;
}

Status notification_create(const OpenWorkspace& ws, std::string_view id, const Json& payload) {
  auto input = read_notification_input(payload);
  if (!input) return fail(input.error());
  return done(records::insert_notification_with_id(*ws.database, id, input->title, input->type, input->body));
}

Status notification_update(const OpenWorkspace& ws, std::string_view id, const Json& payload) {
  auto input = read_notification_input(payload);
  if (!input) return fail(input.error());
  return done(records::update_notification(*ws.database, id, input->title, input->type, input->body));
}

Status notification_delete(const OpenWorkspace& ws, std::string_view id, const Json&) {
  return records::trash_notification(*ws.database, id);
}

// ---- recordings ----------------------------------------------------------------------

Result<std::vector<records::MeetingResearchAttachment>> read_attachments(const Json& payload, std::string_view key,
                                                                        std::string_view message) {
  // A non-object payload or a missing key yields an empty list rather than an error. A key that is
  // present but cannot be parsed fails with the caller's message.
  if (!payload.is_object()) return std::vector<records::MeetingResearchAttachment>{};
  auto it = payload.find(key);
  if (it == payload.end()) return std::vector<records::MeetingResearchAttachment>{};
  auto list = records::attachments_from_json(*it);
  if (!list) return fail(invalid(message));
  return std::move(*list);
}

// Checks run in this order: recordType, images, audios, at least one audio, title. Every image and
// audio path must then pass authorize_existing_path, and the first path that fails aborts the
// save. A missing note is saved as "".
Status recording_create(const OpenWorkspace& ws, std::string_view id, const Json& payload) {
  auto record_type = required_payload_text(payload, "recordType");
  if (!record_type) return fail(record_type.error());
  auto images = read_attachments(payload, "images", "录音图片附件格式无效。");
  if (!images) return fail(images.error());
  auto audios = read_attachments(payload, "audios", "录音音频附件格式无效。");
  if (!audios) return fail(audios.error());
  // An empty audio list is taken to mean the audio upload has not finished, so the record is
  // refused.
  if (audios->empty()) return fail(invalid("录音文件尚未传输完成。"));
  auto title = required_payload_text(payload, "title");
  if (!title) return fail(title.error());
  const auto note = optional_payload_text(payload, "note");
  for (const auto* list : {&*images, &*audios})
    for (const auto& item : *list)
      if (auto authorised = workspace::authorize_existing_path(ws, item.path); !authorised)
        return fail(authorised.error());
  return done(records::save_meeting_research_record(*ws.database, id, *record_type, *title, note.value_or(""),
                                                    *images, *audios));
}

// ---- non-teaching records ------------------------------------------------------------

struct NonTeachingInput {
  std::int64_t duration_minutes = 0;
  std::string title;
  std::string category;
  std::string record_date;
  std::optional<std::string> note;
};

// durationMinutes must be a JSON integer, so 30.0 or "30" is rejected. An unsigned value above the
// signed 64-bit maximum is also rejected. Negative integers pass through unchanged.
Result<NonTeachingInput> read_non_teaching_input(const Json& payload) {
  if (!payload.is_object() || !payload.contains("record")) return fail(invalid("非教学记录内容缺失。"));
  const Json& record = payload["record"];
  NonTeachingInput input;
  const Json* minutes = nullptr;
  if (record.is_object())
    if (auto it = record.find("durationMinutes"); it != record.end()) minutes = &*it;
  if (!minutes || !minutes->is_number_integer()) return fail(invalid("非教学花费时间无效。"));
  if (minutes->is_number_unsigned()) {
    const auto value = minutes->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(invalid("非教学花费时间无效。"));
    input.duration_minutes = static_cast<std::int64_t>(value);
  } else {
    input.duration_minutes = minutes->get<std::int64_t>();
  }
  // title, category and recordDate are all required inside record; the first one missing fails the
  // whole read.
  for (auto [key, target] : {std::pair{"title", &input.title}, std::pair{"category", &input.category},
                             std::pair{"recordDate", &input.record_date}}) {
    auto value = required_payload_text(record, key);
    if (!value) return fail(value.error());
    *target = std::move(*value);
  }
  input.note = optional_payload_text(record, "note");
  return input;
}

Status non_teaching_create(const OpenWorkspace& ws, std::string_view id, const Json& payload) {
  auto input = read_non_teaching_input(payload);
  if (!input) return fail(input.error());
  return done(records::import_non_teaching_record(*ws.database, id, input->title, input->category,
                                                  input->duration_minutes, input->record_date, input->note));
}

Status non_teaching_update(const OpenWorkspace& ws, std::string_view id, const Json& payload) {
  auto input = read_non_teaching_input(payload);
  if (!input) return fail(input.error());
  return done(records::update_non_teaching_record(*ws.database, id, input->title, input->category,
                                                  input->duration_minutes, input->record_date, input->note));
}

Status non_teaching_delete(const OpenWorkspace& ws, std::string_view id, const Json&) {
  return records::delete_non_teaching_record(*ws.database, id);
}

// ---- countdowns ----------------------------------------------------------------------

AppError countdown_invalid() { return invalid("期待日名称或日期无效。"); }

// The first 10 bytes of a date text, unless it is shorter or they split a character.
std::optional<std::string> date_prefix(std::string_view date) {
  // Byte 10 having the pattern 10xxxxxx means it continues a UTF-8 character begun earlier, so
  // cutting there would split it. For example, "2024-05-01T08:00" gives "2024-05-01".
  if (date.size() < 10) return std::nullopt;
  if (date.size() > 10 && (static_cast<unsigned char>(date[10]) & 0xC0) == 0x80) return std::nullopt;
  return std::string(date.substr(0, 10));
}

Json entry_json(const CountdownEntry& entry) { return Json{{"date", entry.date}, {"name", entry.name}}; }

// The entries of a value: each element that is an entry when it is an array, otherwise
// the value itself as one entry.
std::vector<CountdownEntry> entries_in(const Json& value) {
  // Elements that are not valid entries are dropped without an error.
  std::vector<CountdownEntry> out;
  if (value.is_array()) {
    for (const auto& item : value)
      if (auto entry = read_countdown_entry(item)) out.push_back(std::move(*entry));
  } else if (auto entry = read_countdown_entry(value)) {
    out.push_back(std::move(*entry));
  }
  return out;
}

// Plain string comparison orders fixed-width YYYY-MM-DD dates chronologically.
bool entry_before(const CountdownEntry& a, const CountdownEntry& b) {
  if (a.date != b.date) return a.date < b.date;
  return a.name < b.name;
}

// A setting that has never been saved reads as JSON null, which entries_in treats as holding no
// entries.
Result<Json> stored_setting(const OpenWorkspace& ws, std::string_view key) {
  auto entry = storage::get_setting(*ws.database, key);
  if (!entry) return fail(entry.error());
  if (!*entry) return Json(nullptr);
  return std::move((*entry)->value);
}

// The list is saved first, then the single entry computed from it with no fallback. The single
// entry is null when no entry falls on or after today. These are two separate writes.
Status write_countdowns(const OpenWorkspace& ws, const Json& list, std::string_view today) {
  if (auto saved = storage::save_setting(*ws.database, kCountdownList, list); !saved) return fail(saved.error());
  auto current = current_countdown(list, nullptr, today);
  if (auto saved = storage::save_setting(*ws.database, kCountdownSingle, current ? *current : Json(nullptr)); !saved)
    return fail(saved.error());
  return {};
}

// With "items", the whole list is replaced by its valid entries, and a list with none fails.
// Otherwise name and date replace only the current countdown in the stored list. The entity id is
// ignored.
Status countdown_set(const OpenWorkspace& ws, std::string_view, const Json& payload) {
  const std::string today = local_today_text();
  if (payload.is_object() && payload.contains("items")) {
    Json list = countdown_entries_of(payload["items"], nullptr);
    if (list.empty()) return fail(countdown_invalid());
    return write_countdowns(ws, list, today);
  }
  auto name = required_payload_text(payload, "name");
  if (!name) return fail(name.error());
  auto date_text = required_payload_text(payload, "date");
  if (!date_text) return fail(date_text.error());
  auto date = date_prefix(*date_text);
  if (!date) return fail(countdown_invalid());
  auto stored = stored_setting(ws, kCountdownList);
  if (!stored) return fail(stored.error());
  return write_countdowns(ws, replace_current_countdown(*stored, *name, *date, today), today);
}

// Empties both settings: the single entry becomes null and the list an empty array.
Status countdown_clear(const OpenWorkspace& ws, std::string_view, const Json&) {
  if (auto saved = storage::save_setting(*ws.database, kCountdownSingle, nullptr); !saved) return fail(saved.error());
  if (auto saved = storage::save_setting(*ws.database, kCountdownList, Json::array()); !saved)
    return fail(saved.error());
  return {};
}

}  // namespace

// Scans the unified recycle entries for the first matching item type and id, then restores by that
// entry's own recycle id, not by the item id.
Status restore_recycled_record(storage::Database& db, std::string_view item_type, std::string_view item_id) {
  auto entries = records::list_unified_recycle_entries(db);
  if (!entries) return fail(entries.error());
  for (const auto& entry : *entries)
    if (entry.item_type == item_type && entry.item_id == item_id) return records::restore_recycle_object(db, entry.id);
  return fail(app_error("RECYCLE_ITEM_NOT_FOUND", "回收站中未找到该记录。", false));
}

// name and date must both be strings. The name must stay non-empty after trimming, and the date is
// trimmed before its 10-byte prefix is taken.
std::optional<CountdownEntry> read_countdown_entry(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto name = value.find("name");
  auto date = value.find("date");
  if (name == value.end() || !name->is_string() || date == value.end() || !date->is_string()) return std::nullopt;
  auto trimmed_name = text::trim(name->get_ref<const std::string&>());
  if (trimmed_name.empty()) return std::nullopt;
  auto prefix = date_prefix(text::trim(date->get_ref<const std::string&>()));
  if (!prefix) return std::nullopt;
  return CountdownEntry{std::string(trimmed_name), std::move(*prefix)};
}

// The fallback is read only when the list gives no valid entry, and a non-array list counts as
// giving none. Entry order is kept.
Json countdown_entries_of(const Json& list, const Json& fallback) {
  std::vector<CountdownEntry> entries;
  if (list.is_array())
    for (const auto& item : list)
      if (auto entry = read_countdown_entry(item)) entries.push_back(std::move(*entry));
  if (entries.empty())
    if (auto entry = read_countdown_entry(fallback)) entries.push_back(std::move(*entry));
  Json out = Json::array();
  for (const auto& entry : entries) out.push_back(entry_json(entry));
  return out;
}

// After the stable sort, the first entry dated today or later is the current one, and only it is
// removed. Past entries stay. The new entry goes at the end, unsorted. For example, with today
// 2024-05-10 and [05-01 A, 05-20 B, 06-01 C], this yields [A, C, new].
Json replace_current_countdown(const Json& list, std::string_view name, std::string_view date, std::string_view today) {
  auto entries = entries_in(list);
  std::stable_sort(entries.begin(), entries.end(), entry_before);
  if (auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.date >= today; });
      it != entries.end())
    entries.erase(it);
  entries.push_back(CountdownEntry{std::string(name), std::string(date)});
  Json out = Json::array();
  for (const auto& entry : entries) out.push_back(entry_json(entry));
  return out;
}

// Dates equal to today count as current. With today "2024-05-10", the entries "05-10 X" and "05-10
// A" give A.
std::optional<Json> current_countdown(const Json& list, const Json& fallback, std::string_view today) {
  auto entries = entries_in(list);
  if (entries.empty()) entries = entries_in(fallback);
  const CountdownEntry* best = nullptr;
  for (const auto& entry : entries)
    if (entry.date >= today && (!best || entry_before(entry, *best))) best = &entry;
  if (!best) return std::nullopt;
  return entry_json(*best);
}

// localtime_r is the POSIX call. The formatted date is 10 characters, which the 16-byte buffer
// holds.
std::string local_today_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[16];
  const auto n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return std::string(buffer, n);
}

// Restore is registered only for tasks and notifications, the two types that go to the recycle bin
// here.
void register_record_operations() {
  register_sync_operation("task", "create", task_create);
  register_sync_operation("task", "update", task_update);
  register_sync_operation("task", "complete", task_status("completed"));
  register_sync_operation("task", "reopen", task_status("pending"));
  register_sync_operation("task", "delete", task_delete);
  register_sync_operation("task", "restore", restore_of("task"));
  register_sync_operation("notification", "create", notification_create);
  register_sync_operation("notification", "update", notification_update);
  register_sync_operation("notification", "delete", notification_delete);
  register_sync_operation("notification", "restore", restore_of("notification"));
  register_sync_operation("recording", "create", recording_create);
  register_sync_operation("countdown", "set", countdown_set);
  register_sync_operation("countdown", "clear", countdown_clear);
  register_sync_operation("non_teaching_record", "create", non_teaching_create);
  register_sync_operation("non_teaching_record", "update", non_teaching_update);
  register_sync_operation("non_teaching_record", "delete", non_teaching_delete);
}

}  // namespace qv::sync
