#pragma once
// What the phone's operations on whole workspace documents (the homeroom document, the
// grade book, the work records) share: finding list entries by id, defaults for missing
// keys, loading and saving a document, and finding a class by its id.
//
// The documents are settings values held whole as JSON; an operation reads one, changes
// it in memory and writes it back whole. Object keys come out in ascending byte order.
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "sync/sync_operations.hpp"

namespace qv::storage {
struct OpenWorkspace;
}

namespace qv::sync {

inline constexpr std::string_view kHomeroomDocument = "homeroom.workspace.v1";
inline constexpr std::string_view kGradesDocument = "grades.workspace.v1";
inline constexpr std::string_view kWorkRecordsDocument = "work.records.v1";

// An element "has the id" when it is an object whose "id" is a text byte-equal to it.
bool contains_entry_id(const Json& array, std::string_view id);
Json* find_entry_by_id(Json& array, std::string_view id);
std::optional<std::size_t> position_of_entry_id(const Json& array, std::string_view id);
// Inserts [] (or "pending") under the key when the key is absent; any value stays.
void default_empty_array(Json& object, std::string_view key);
void default_pending_status(Json& object, std::string_view key);

// True when the payload is an object holding the key (whatever its value).
bool payload_has(const Json& payload, std::string_view key);
// A copy of payload[key], null when the payload has no such key.
Json payload_value(const Json& payload, std::string_view key);

// The stored document, or nothing when the setting does not exist.
Result<std::optional<Json>> load_document(const storage::OpenWorkspace& workspace, std::string_view key);
// The homeroom document; CLASS_NOT_FOUND "电脑端尚未建立班级。" when it does not exist.
Result<Json> load_homeroom_document(const storage::OpenWorkspace& workspace);
Status save_document(const storage::OpenWorkspace& workspace, std::string_view key, const Json& document);

// How a missing or malformed "classes" list is reported: strict gives CLASS_DATA_INVALID
// "电脑端班级数据无效。", lenient CLASS_NOT_FOUND "所选班级已不存在。". No class with the id is
// CLASS_NOT_FOUND "所选班级已不存在。" in both.
enum class ClassLookup { strict, lenient };
Result<Json*> find_class(Json& document, std::string_view class_id, ClassLookup lookup);

// A handler run with the read, change and write of its document kept apart from every
// other document handler of the phone operations, so that two phones' batches that
// change the same document at the same time do not lose one of the changes.
SyncOperationHandler serialised_document_operation(SyncOperationHandler handler);

AppError invalid_argument(std::string_view message);
AppError record_not_found(std::string_view message);

}  // namespace qv::sync
