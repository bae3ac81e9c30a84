#pragma once
// Storage of file_records: one row per managed file or folder.
//
// Each function comes in two forms: on `Database&` it takes the connection lock for its
// own run; on `Connection&` it runs on a connection the caller already holds (for
// example many records stored in one transaction).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "storage/database.hpp"
#include "storage/records.hpp"

namespace qv::storage {

// The eighteen columns in field order, the start of every file-record query.
inline constexpr std::string_view kFileRecordSelect =
    "SELECT id, source_type, workspace_id, bound_directory_id, absolute_path, relative_path, "
    "file_name, extension, size_bytes, modified_at_fs, created_at_fs, owner_type, owner_id, "
    "status, is_directory, last_seen_at, created_at, updated_at FROM file_records";

// Columns 0 to 17 in field order; a value of another storage type fails the query.
FileRecord file_record_from_row(Row& row);

// Any status; none without a row.
Result<std::optional<FileRecord>> get_file_record(Database& db, std::string_view id);
Result<std::optional<FileRecord>> get_file_record(Connection& c, std::string_view id);

// The active record of exactly this path text.
Result<std::optional<FileRecord>> find_active_file_record_by_path(Database& db, std::string_view absolute_path);
Result<std::optional<FileRecord>> find_active_file_record_by_path(Connection& c, std::string_view absolute_path);

// Active, missing and offline records by name (A to Z without case).
Result<std::vector<FileRecord>> list_file_records(Database& db);
Result<std::vector<FileRecord>> list_file_records(Connection& c);

// The live records directly inside `directory` (trailing "/" ignored): folders first,
// then files, each by name.
Result<std::vector<FileRecord>> list_file_records_under(Database& db, std::string_view directory);
Result<std::vector<FileRecord>> list_file_records_under(Connection& c, std::string_view directory);

// Stores the record (an existing id is updated, keeping its created_at) as "active" with
// last_seen_at and updated_at now, and returns the row as read back. The record's
// status, last_seen_at, created_at and updated_at are not used.
Result<FileRecord> insert_file_record(Database& db, const FileRecord& record);
Result<FileRecord> insert_file_record(Connection& c, const FileRecord& record);

// Stores the status text unchecked; an unknown id changes nothing.
Status set_file_record_status(Database& db, std::string_view id, std::string_view status);
Status set_file_record_status(Connection& c, std::string_view id, std::string_view status);

// In one transaction: the record's row takes every field of `record` with status
// "active" (created_at kept), and the recycle entry is deleted.
Status restore_file_record(Database& db, std::string_view recycle_entry_id, const FileRecord& record);
Status restore_file_record(Connection& c, std::string_view recycle_entry_id, const FileRecord& record);

// Deletes the row only when nothing owns it; true when a row was deleted.
Result<bool> delete_unowned_file_record(Database& db, std::string_view id);
Result<bool> delete_unowned_file_record(Connection& c, std::string_view id);

// The parent of a path text: trailing "/" cut, then the text before the last "/";
// empty when that "/" is the first character or there is none.
std::string_view parent_path_text(std::string_view path);

}  // namespace qv::storage
