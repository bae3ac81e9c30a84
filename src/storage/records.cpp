/*
 * Serialises the storage records as JSON objects appended to the caller's string. Each writer
 * opens an ObjectWriter on `out`, chains one call per field in struct order and closes the object
 * with end(). Required fields go through str and boolean; optional fields go through the opt_
 * calls, which the header says write null when the value is absent.
 */
#include "storage/records.hpp"

#include "core/json.hpp"

namespace qv::storage {

// The keys are camelCase string literals separate from the member names. Renaming a struct member
// leaves the JSON unchanged, but editing a literal changes the output for every reader.
void write_file_record(std::string& out, const FileRecord& r) {
  json::ObjectWriter w(out);
  w.str("id", r.id)
      .str("sourceType", r.source_type)
      .opt_str("workspaceId", r.workspace_id)
      .opt_str("boundDirectoryId", r.bound_directory_id)
      .str("absolutePath", r.absolute_path)
      .opt_str("relativePath", r.relative_path)
      .str("fileName", r.file_name)
      .opt_str("extension", r.extension)
      .opt_i64("sizeBytes", r.size_bytes)
      .opt_str("modifiedAtFs", r.modified_at_fs)
      .opt_str("createdAtFs", r.created_at_fs)
      .str("ownerType", r.owner_type)
      .opt_str("ownerId", r.owner_id)
      .str("status", r.status)
      .boolean("isDirectory", r.is_directory)
      .opt_str("lastSeenAt", r.last_seen_at)
      .str("createdAt", r.created_at)
      .str("updatedAt", r.updated_at);
  w.end();
}

// All six fields are required, so no key of a workspace object is ever null.
void write_workspace_record(std::string& out, const WorkspaceRecord& r) {
  json::ObjectWriter w(out);
  w.str("id", r.id)
      .str("rootPath", r.root_path)
      .str("createdAt", r.created_at)
      .str("updatedAt", r.updated_at)
      .boolean("isActive", r.is_active)
      .str("migrationState", r.migration_state);
  w.end();
}

// Only deviceHint and lastScannedAt can be null here; isAvailable is always written as a boolean.
void write_bound_directory_record(std::string& out, const BoundDirectoryRecord& r) {
  json::ObjectWriter w(out);
  w.str("id", r.id)
      .str("displayName", r.display_name)
      .str("rootPath", r.root_path)
      .opt_str("deviceHint", r.device_hint)
      .boolean("isAvailable", r.is_available)
      .opt_str("lastScannedAt", r.last_scanned_at)
      .str("createdAt", r.created_at)
      .str("updatedAt", r.updated_at);
  w.end();
}

void write_recycle_entry(std::string& out, const RecycleEntry& r) {
  json::ObjectWriter w(out);
  // metadata_json goes through str, so it is written as a JSON string holding the text, not as a
  // nested object. size_bytes is the one optional field of a recycle entry.
  w.str("id", r.id)
      .str("bundleId", r.bundle_id)
      .str("itemType", r.item_type)
      .str("itemId", r.item_id)
      .str("displayName", r.display_name)
      .str("originalPath", r.original_path)
      .str("recyclePath", r.recycle_path)
      .str("deletedAt", r.deleted_at)
      .str("metadataJson", r.metadata_json)
      .opt_i64("sizeBytes", r.size_bytes);
  w.end();
}

}  // namespace qv::storage
