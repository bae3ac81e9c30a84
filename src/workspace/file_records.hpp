#pragma once
// File records made from the disk: one path, or a whole folder tree, at a time.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"
#include "storage/records.hpp"

namespace qv::workspace {

namespace fs = std::filesystem;
using storage::BoundDirectoryRecord;
using storage::FileRecord;
using storage::OpenWorkspace;

// The record of a path as the disk shows it, not stored. It takes over the id, the
// creation stamp and (with owner type "none") the owner of the record found by
// `existing_id`, or else of the active record of the same path.
Result<FileRecord> build_file_record(const OpenWorkspace& workspace, const fs::path& path,
                                     const std::optional<std::string>& existing_id, std::string_view owner_type,
                                     const std::optional<std::string>& owner_id);
// Builds the record and stores it; the stored row as read back.
Result<FileRecord> upsert_file_record(const OpenWorkspace& workspace, const fs::path& path,
                                      const std::optional<std::string>& existing_id, std::string_view owner_type,
                                      const std::optional<std::string>& owner_id);

// The same for many paths, stored in batched transactions (one commit, not one per
// path); the stored rows as read back.
Result<std::vector<FileRecord>> upsert_file_records(const OpenWorkspace& workspace,
                                                    const std::vector<fs::path>& paths);
// Marks records "missing" in one transaction; the rows as read back.
Result<std::vector<FileRecord>> mark_records_missing(const OpenWorkspace& workspace,
                                                     const std::vector<std::string>& ids);

// Records every entry below a folder (not the folder itself), links not descended
// into, transient names and (without a bound directory) the hidden data folder left
// out. Records are written in batched transactions (many new ones into a small
// catalogue, as on a first index, by one bulk load); an entry whose record is already
// what the disk shows is left untouched. An entry that cannot be read or stored is
// skipped. With a bound directory, its scan is stamped at the end.
Status index_directory_tree(const OpenWorkspace& workspace, const fs::path& folder,
                            const std::optional<BoundDirectoryRecord>& bound);
// The catalogue side of a rescan: the workspace tree and every bound directory indexed
// against one read of the live records, offline and missing records marked; every live
// record afterwards, by name (see rescan_workspace).
Result<std::vector<FileRecord>> rescan_catalog(const OpenWorkspace& workspace);

// Records a path (a folder with its whole tree) and answers the records of the folder
// that holds it.
Result<std::vector<FileRecord>> index_workspace_path(const OpenWorkspace& workspace, const fs::path& path);
// The live records directly inside a folder: folders first, then by name.
Result<std::vector<FileRecord>> list_child_records(const OpenWorkspace& workspace, const fs::path& folder);

// The active, operable record of an id: FILE_NOT_FOUND "文件记录不存在。" or
// "文件当前不是可操作状态。" otherwise.
Result<FileRecord> load_operable_record(const OpenWorkspace& workspace, std::string_view record_id);

// The workspace root, then every bound directory's canonical root that resolves.
Result<std::vector<fs::path>> load_authorized_roots(const OpenWorkspace& workspace);
// Loads the roots and authorises an existing path against them; the canonical path.
Result<fs::path> authorize_existing_path(const OpenWorkspace& workspace, const fs::path& path);

}  // namespace qv::workspace
