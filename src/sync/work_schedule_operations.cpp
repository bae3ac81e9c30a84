/*
 * Implements the phone's work_record create, update and delete operations and the class_schedule
 * set operation on documents stored in the workspace. Each one is wrapped by
 * serialised_document_operation before it is registered. Every operation loads the whole document,
 * edits it in memory and saves it back, so a validation failure leaves the stored document
 * untouched. Work records share one document whose records array holds objects keyed by id. Class
 * timetables live on class objects inside the homeroom document.
 */
#include "sync/work_schedule_operations.hpp"

#include <array>
#include <string>
#include <utility>

#include "core/list_helpers.hpp"
#include "storage/open_workspace.hpp"
#include "sync/document_operations.hpp"
#include "sync/sync_operations.hpp"
#include "sync/sync_server.hpp"

namespace qv::sync {

namespace {

using storage::OpenWorkspace;

// payload.record with a valid type.
Result<Json> read_work_record(const Json& payload) {
  if (!payload_has(payload, "record")) return fail(invalid_argument("工作记录内容缺失。"));
  // The record is copied out of the payload. Only its type is validated here; its other fields
  // pass through as sent.
  Json record = payload["record"];
  auto type = required_payload_text(record, "type");
  if (!type) return fail(type.error());
  if (!is_work_record_type(*type)) return fail(invalid_argument("工作记录类型无效。"));
  return record;
}

// The stored work records, or the empty document when none is stored yet.
Result<Json> load_work_records(const OpenWorkspace& ws) {
  auto stored = load_document(ws, kWorkRecordsDocument);
  if (!stored) return fail(stored.error());
  // Having no stored document is not an error: editing starts from an empty version-1 document of
  // the same shape default_work_records_document gives the snapshot.
  Json document = *stored ? std::move(**stored) : Json{{"schemaVersion", 1}, {"records", Json::array()}};
  // A stored document without an array under records is rejected, not repaired.
  if (!document.is_object() || !document.contains("records") || !document["records"].is_array())
    return fail(invalid_argument("工作记录数据无效。"));
  return document;
}

Status create_work_record(const OpenWorkspace& ws, std::string_view entity_id, const Json& payload) {
  auto record = read_work_record(payload);
  if (!record) return fail(record.error());
  auto document = load_work_records(ws);
  if (!document) return fail(document.error());
  (*record)["id"] = std::string(entity_id);
  default_empty_array(*record, "cancelledDates");
  const std::string now = utc_now_text();
  (*record)["createdAt"] = now;
  (*record)["updatedAt"] = now;
  Json& records = (*document)["records"];
  // A create for an id that already exists adds nothing but still saves, so a repeated create
  // succeeds without making a duplicate.
  if (!contains_entry_id(records, entity_id)) records.push_back(std::move(*record));
  return save_document(ws, kWorkRecordsDocument, *document);
}

Status update_work_record(const OpenWorkspace& ws, std::string_view entity_id, const Json& payload) {
  auto record = read_work_record(payload);
  if (!record) return fail(record.error());
  auto date = required_payload_text(*record, "date");
  if (!date) return fail(date.error());
  // Only the length is checked, against the ten-character YYYY-MM-DD width. Create does not
  // require a date at all.
  if (date->size() != 10) return fail(invalid_argument("工作记录日期无效。"));
  auto document = load_work_records(ws);
  if (!document) return fail(document.error());
  Json& records = (*document)["records"];
  auto position = position_of_entry_id(records, entity_id);
  if (!position) return fail(record_not_found("要更新的工作记录不存在。"));
  const std::string now = utc_now_text();
  const Json& stored = records[*position];
  // The stored entry is replaced whole, but its createdAt is carried over; an entry lacking one
  // gets the update time.
  Json created_at = stored.contains("createdAt") ? stored["createdAt"] : Json(now);
  (*record)["id"] = std::string(entity_id);
  (*record)["createdAt"] = std::move(created_at);
  (*record)["updatedAt"] = now;
  default_empty_array(*record, "cancelledDates");
  records[*position] = std::move(*record);
  return save_document(ws, kWorkRecordsDocument, *document);
}

Status delete_work_record(const OpenWorkspace& ws, std::string_view entity_id, const Json&) {
  auto document = load_work_records(ws);
  if (!document) return fail(document.error());
  Json& records = (*document)["records"];
  // Success is judged by the array shrinking, so deleting an unknown id reports not-found instead
  // of saving an unchanged document.
  const auto before = records.size();
  lists::remove_entries_by_id(records, entity_id);
  if (records.size() == before) return fail(record_not_found("要删除的工作记录不存在。"));
  return save_document(ws, kWorkRecordsDocument, *document);
}

Status set_class_schedule(const OpenWorkspace& ws, std::string_view entity_id, const Json& payload) {
  if (!payload_has(payload, "schedule")) return fail(invalid_argument("班级课表内容缺失。"));
  Json schedule = payload["schedule"];
  // Only the presence of periods and classes arrays is checked; their contents are stored without
  // validation.
  const bool well_formed = schedule.is_object() && schedule.contains("periods") && schedule["periods"].is_array() &&
                           schedule.contains("classes") && schedule["classes"].is_array();
  if (!well_formed) return fail(invalid_argument("班级课表需要 periods 和 classes。"));
  auto document = load_homeroom_document(ws);
  if (!document) return fail(document.error());
  auto class_object = find_class(*document, entity_id, ClassLookup::strict);
  if (!class_object) return fail(class_object.error());
  (**class_object)["classSchedule"] = std::move(schedule);
  (**class_object)["updatedAt"] = utc_now_text();
  return save_document(ws, kHomeroomDocument, *document);
}

}  // namespace

bool is_work_record_type(std::string_view trimmed_type) {
  static constexpr std::array<std::string_view, 7> kTypes = {"代课", "延时服务", "社团", "护岗",
                                                             "值餐", "晚自习",   "其他"};
  for (auto type : kTypes)
    if (type == trimmed_type) return true;
  return false;
}

void register_work_schedule_operations() {
  register_sync_operation("work_record", "create", serialised_document_operation(create_work_record));
  register_sync_operation("work_record", "update", serialised_document_operation(update_work_record));
  register_sync_operation("work_record", "delete", serialised_document_operation(delete_work_record));
  register_sync_operation("class_schedule", "set", serialised_document_operation(set_class_schedule));
}

}  // namespace qv::sync
