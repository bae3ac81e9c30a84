#pragma once
// Storage of bound_directories: outside folders bound as further authorised roots.
// Functions on `Database&` lock for their own run; those on `Connection&` run on a
// connection the caller holds.
#include <optional>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "storage/database.hpp"
#include "storage/records.hpp"

namespace qv::storage {

// Columns id, display_name, root_path, device_hint, is_available, last_scanned_at,
// created_at, updated_at by position.
BoundDirectoryRecord bound_directory_from_row(Row& row);

// The record of `root_path` (exact text): the existing one unchanged, else a new
// available, never-scanned row with this display name.
Result<BoundDirectoryRecord> insert_bound_directory(Database& db, std::string_view root_path,
                                                    std::string_view display_name);
Result<std::optional<BoundDirectoryRecord>> find_bound_directory_by_root(Database& db, std::string_view root_path);
Result<std::optional<BoundDirectoryRecord>> find_bound_directory_by_root(Connection& c, std::string_view root_path);
// Every row, oldest created_at first.
Result<std::vector<BoundDirectoryRecord>> list_bound_directories(Database& db);
Result<std::vector<BoundDirectoryRecord>> list_bound_directories(Connection& c);
// Sets the flag and renews updated_at; an unknown id changes nothing.
Status set_bound_directory_available(Database& db, std::string_view id, bool available);
Status set_bound_directory_available(Connection& c, std::string_view id, bool available);
// last_scanned_at and updated_at now, available again; an unknown id changes nothing.
Status mark_bound_directory_scanned(Database& db, std::string_view id);
Status mark_bound_directory_scanned(Connection& c, std::string_view id);
// In one transaction: the folder's file records, then its row. Trashed records (which
// carry no bound-folder id) and recycle entries stay; nothing on disk is touched.
Status remove_bound_directory(Database& db, std::string_view id);

}  // namespace qv::storage
