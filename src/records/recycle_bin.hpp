#pragma once
// The recycle bin as the teacher uses it: the list of every entry, the restore of
// trashed records and the permanent deletion of any entry, files included.
#include <string>
#include <string_view>
#include <vector>

#include "records/repo_common.hpp"
#include "storage/open_workspace.hpp"
#include "storage/records.hpp"

namespace qv::records {

// Every entry, files and records together, newest first.
Result<std::vector<storage::RecycleEntry>> list_unified_recycle_entries(Database& db);

// Restores the records of the entry's bundle and removes the bundle's entries. Files
// are restored by the file engine and refused here.
Status restore_recycle_object(Database& db, std::string_view entry_id);

// Deletes the entry's item for good (a file's real file or folder goes to the desktop
// trash) and then the entry itself.
Status purge_recycle_entry(const storage::OpenWorkspace& workspace, std::string_view entry_id);

// Moves the item at an absolute path to the desktop trash; a path where nothing exists
// is passed over.
Status send_file_to_system_recycle_bin(const std::string& path);

// The entry row alone, on a locked connection.
Status delete_recycle_entry(Connection& c, std::string_view entry_id);

}  // namespace qv::records
