/*
 * Helpers shared by the phone's document handlers: lookups of list entries by their "id", defaults
 * for missing keys, payload access, loading and saving settings documents, and finding a class. A
 * handler loads a document with load_document or load_homeroom_document, edits it in memory
 * through find_class and the entry lookups, and writes it back with save_document.
 * serialised_document_operation wraps the handler so that this whole sequence runs under one
 * process-wide lock.
 */
#include "sync/document_operations.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "storage/open_workspace.hpp"
#include "storage/settings.hpp"

namespace qv::sync {

namespace {

bool has_id(const Json& element, std::string_view id) {
  if (!element.is_object()) return false;
  auto it = element.find("id");
  // The element must be an object whose "id" is text, so a numeric id 5 never matches "5".
  return it != element.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

std::mutex& document_lock() {
  // One mutex serves all documents and is created on first use; every wrapped handler takes this
  // same non-recursive lock, so a wrapped handler must not call another wrapped one.
  static std::mutex lock;
  return lock;
}

}  // namespace

bool contains_entry_id(const Json& array, std::string_view id) { return position_of_entry_id(array, id).has_value(); }

Json* find_entry_by_id(Json& array, std::string_view id) {
  if (!array.is_array()) return nullptr;
  for (auto& element : array)
    if (has_id(element, id)) return &element;
  return nullptr;
}

std::optional<std::size_t> position_of_entry_id(const Json& array, std::string_view id) {
  if (!array.is_array()) return std::nullopt;
  for (std::size_t i = 0; i < array.size(); ++i)
    if (has_id(array[i], id)) return i;
  return std::nullopt;
}

void default_empty_array(Json& object, std::string_view key) {
  // Only an absent key is filled; a key holding null or another type stays as it is, and a
  // non-object is left alone.
  if (object.is_object() && !object.contains(key)) object[std::string(key)] = Json::array();
}

void default_pending_status(Json& object, std::string_view key) {
  if (object.is_object() && !object.contains(key)) object[std::string(key)] = "pending";
}

bool payload_has(const Json& payload, std::string_view key) { return payload.is_object() && payload.contains(key); }

Json payload_value(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  // A missing key and a key holding null both give null; payload_has tells the two apart.
  return it == payload.end() ? Json(nullptr) : *it;
}

Result<std::optional<Json>> load_document(const storage::OpenWorkspace& workspace, std::string_view key) {
  auto entry = storage::get_setting(*workspace.database, key);
  if (!entry) return fail(entry.error());
  // There are three outcomes: the read failed, the setting is absent (an empty optional), or the
  // stored value.
  if (!*entry) return std::optional<Json>{};
  return std::optional<Json>(std::move((*entry)->value));
}

Result<Json> load_homeroom_document(const storage::OpenWorkspace& workspace) {
  auto document = load_document(workspace, kHomeroomDocument);
  if (!document) return fail(document.error());
  if (!*document) return fail(app_error("CLASS_NOT_FOUND", "电脑端尚未建立班级。", false));
  return std::move(**document);
}

Status save_document(const storage::OpenWorkspace& workspace, std::string_view key, const Json& document) {
  if (auto saved = storage::save_setting(*workspace.database, key, document); !saved) return fail(saved.error());
  return {};
}

Result<Json*> find_class(Json& document, std::string_view class_id, ClassLookup lookup) {
  const AppError not_found = app_error("CLASS_NOT_FOUND", "所选班级已不存在。", false);
  Json* classes = nullptr;
  if (document.is_object())
    if (auto it = document.find("classes"); it != document.end() && it->is_array()) classes = &*it;
  // strict treats a document without a "classes" array as damaged data, while lenient treats it as
  // the class simply being gone.
  if (!classes)
    return fail(lookup == ClassLookup::strict ? app_error("CLASS_DATA_INVALID", "电脑端班级数据无效。", false)
                                              : not_found);
  // The pointer aims into the document's classes array, so it stays valid only while the document
  // lives and that array is not resized.
  if (Json* found = find_entry_by_id(*classes, class_id)) return found;
  return fail(not_found);
}

SyncOperationHandler serialised_document_operation(SyncOperationHandler handler) {
  return [handler = std::move(handler)](const storage::OpenWorkspace& workspace, std::string_view entity_id,
                                        const Json& payload) {
    // The lock covers the handler's load, edit and save, so another wrapped handler's save cannot
    // fall between them.
    std::lock_guard guard(document_lock());
    return handler(workspace, entity_id, payload);
  };
}

AppError invalid_argument(std::string_view message) { return app_error("INVALID_ARGUMENT", message, false); }

AppError record_not_found(std::string_view message) { return app_error("RECORD_NOT_FOUND", message, false); }

}  // namespace qv::sync
