#pragma once
// The recycle bin for files. Deleting a workspace item moves it (a verified copy, a
// commit, then the removal of the source) into ".quorvane/recycle/{bundle}/{name}" and
// trashes its record with one recycle entry; a bound directory's file keeps its real
// file and only its record goes to the recycle bin. Both are journalled for workspace
// items ("delete", "restore") and run behind the workspace's operation gate.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"
#include "storage/records.hpp"
#include "workspace/journal.hpp"

namespace qv::workspace {

// The recycle folder of a workspace root.
std::filesystem::path recycle_folder(const std::filesystem::path& root);

Result<RecycleEntry> move_to_recycle(const OpenWorkspace& workspace, std::string_view record_id);
Result<FileRecord> restore_from_recycle(const OpenWorkspace& workspace, std::string_view entry_id,
                                        ConflictPolicy policy);

// The entry a deletion stores for `record` (recycle path empty for a record-only entry).
RecycleEntry make_recycle_entry(const FileRecord& record, std::string bundle_id, std::string recycle_path);

}  // namespace qv::workspace
