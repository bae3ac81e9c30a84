#pragma once
// The recycle table that files and teaching records share (recycle_bin_entries): its
// reads and the move of a file record into the recycle bin.
#include <optional>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "storage/database.hpp"
#include "storage/records.hpp"

namespace qv::storage {

// The ten columns in field order, the start of every recycle query.
inline constexpr std::string_view kRecycleEntrySelect =
    "SELECT id, bundle_id, item_type, item_id, display_name, original_path, recycle_path,\n"
    "            deleted_at, metadata_json, size_bytes FROM recycle_bin_entries";

// Columns 0 to 8 as text (NULL or another type fails the query), 9 as integer or NULL.
RecycleEntry recycle_entry_from_row(Row& row);

Result<std::optional<RecycleEntry>> get_recycle_entry(Database& db, std::string_view id);
Result<std::optional<RecycleEntry>> get_recycle_entry(Connection& c, std::string_view id);
// Every entry, files and records together, newest deleted_at first.
Result<std::vector<RecycleEntry>> list_recycle_entries(Database& db);
Result<std::vector<RecycleEntry>> list_recycle_entries(Connection& c);

// In one transaction: inserts the entry and turns the file record `record_id` into a
// trashed recycle record at the entry's recycle path under its display name (owner,
// extension, size and times kept).
Status move_file_record_to_recycle(Database& db, const RecycleEntry& entry, std::string_view record_id);
Status move_file_record_to_recycle(Connection& c, const RecycleEntry& entry, std::string_view record_id);

}  // namespace qv::storage
