#pragma once
// Small pieces the file operations share: the blocked-item form of a lock probe, the
// undo of a "replace" on a failure path, and the guards that keep the workspace's own
// structure out of reach of a move or rename.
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

// Whether every file of the path can be changed now. A refusal is a blocked item:
// the probe's code and message with details {blockedPath, blockedName, canSkip} added
// (the file that is held, inside a folder), so the interface can offer skip or retry.
Status probe_before_change(const fs::path& path);

// The final component of a path as text (invalid UTF-8 replaced); empty for "/".
std::string source_name_text(const fs::path& canonical);

// The extension rule of renames and relocations: after the last "." of the name (none
// without one or when the only "." comes first), A-Z lowered; none counts as empty.
std::string comparable_extension(std::string_view name);

// Refuses a path that is, holds, or lies in the workspace's own structure: an
// authorised root or a folder above one, and the hidden data folder (its
// attachments excepted). A move or rename of such a path would break the workspace.
Status refuse_structural_path(const storage::OpenWorkspace& workspace, const fs::path& canonical,
                              const std::vector<fs::path>& roots, std::string_view message);

// Puts an item that "replace" sent to the recycle bin back, then hands on the error.
AppError put_back_replaced(const storage::OpenWorkspace& workspace,
                           const std::optional<storage::RecycleEntry>& replaced, AppError error);

// An active record still standing on a path that was found free before an item was
// committed there (its item removed outside the program, not yet rescanned) is marked
// "missing", so the record of the new item can take the path. `keep_id` is left alone.
Status retire_stale_record(const storage::OpenWorkspace& workspace, const fs::path& path, std::string_view keep_id);

}  // namespace qv::workspace
