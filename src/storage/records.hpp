#pragma once
// The rows of the workspace, file, bound-folder, journal and recycle tables as the
// program holds them, and their JSON writers: keys in declaration order, every key
// always present, an absent optional value written as null.
#include <cstdint>
#include <optional>
#include <string>

namespace qv::storage {

// One managed file or folder (a row of file_records).
struct FileRecord {
  std::string id;
  std::string source_type;  // "workspace", "external" or "recycle"
  std::optional<std::string> workspace_id;
  std::optional<std::string> bound_directory_id;
  std::string absolute_path;
  std::optional<std::string> relative_path;
  std::string file_name;
  std::optional<std::string> extension;
  std::optional<std::int64_t> size_bytes;
  std::optional<std::string> modified_at_fs;
  std::optional<std::string> created_at_fs;
  std::string owner_type = "none";
  std::optional<std::string> owner_id;
  std::string status = "active";  // "active", "missing", "offline" or "trashed"
  bool is_directory = false;
  std::optional<std::string> last_seen_at;
  std::string created_at;
  std::string updated_at;

  bool operator==(const FileRecord&) const = default;
};

// The workspace's row in its own database.
struct WorkspaceRecord {
  std::string id;
  std::string root_path;
  std::string created_at;
  std::string updated_at;
  bool is_active = false;
  std::string migration_state;

  bool operator==(const WorkspaceRecord&) const = default;
};

// An outside folder bound as a second authorised root.
struct BoundDirectoryRecord {
  std::string id;
  std::string display_name;
  std::string root_path;
  std::optional<std::string> device_hint;
  bool is_available = true;
  std::optional<std::string> last_scanned_at;
  std::string created_at;
  std::string updated_at;

  bool operator==(const BoundDirectoryRecord&) const = default;
};

// One row of the recycle table that files and teaching records share.
struct RecycleEntry {
  std::string id;
  std::string bundle_id;
  std::string item_type;  // "file", "task", "notification", "meetingResearch", "note"
  std::string item_id;
  std::string display_name;
  std::string original_path;
  std::string recycle_path;
  std::string deleted_at;
  std::string metadata_json;  // JSON text, kept and sent as a string
  std::optional<std::int64_t> size_bytes;

  bool operator==(const RecycleEntry&) const = default;
};

// A journal row that was never closed, as the recovery pass reads it.
struct IncompleteFileOperation {
  std::string id;
  std::string state;
  std::optional<std::string> temp_path;

  bool operator==(const IncompleteFileOperation&) const = default;
};

// The JSON texts, appended to `out`.
void write_file_record(std::string& out, const FileRecord& r);
void write_workspace_record(std::string& out, const WorkspaceRecord& r);
void write_bound_directory_record(std::string& out, const BoundDirectoryRecord& r);
void write_recycle_entry(std::string& out, const RecycleEntry& r);

inline void serialize_file_record(const FileRecord& r, std::string& out) { write_file_record(out, r); }

}  // namespace qv::storage
