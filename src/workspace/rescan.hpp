#pragma once
// Keeping the file catalogue in line with the disk: the whole-workspace rescan, and
// the application of one batch of changed paths from the folder watcher.
#include <filesystem>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"
#include "storage/records.hpp"

namespace qv::workspace {

struct FileSystemChange {
  std::string mode;  // "patch" from a batch; the start-up rescan sends "replace"
  std::vector<storage::FileRecord> records;
  std::vector<std::string> missing_paths;
};
void write_file_system_change(std::string& out, const FileSystemChange& change);

// Re-indexes the workspace and every reachable bound directory, marks the records of
// unreachable ones "offline" and active records whose path is gone "missing", and
// answers every live record (by name). Records the disk confirms unchanged are not rewritten.
Result<std::vector<storage::FileRecord>> rescan_workspace(const storage::OpenWorkspace& workspace);

// Applies one batch: existing paths are recorded, vanished ones mark their records
// "missing". Transient names and everything in the hidden data folder are passed over:
// the database itself lives there, and recording its changes would feed the watcher.
Result<FileSystemChange> apply_changed_paths(const storage::OpenWorkspace& workspace,
                                             const std::vector<std::filesystem::path>& paths);

}  // namespace qv::workspace
