#pragma once
// The folder watcher of the open workspace: watches the workspace root and every bound
// folder, folds each burst of changes (400 ms of quiet) into one batch, applies it to
// the file catalogue and tells every window with "p0-file-system-changed".
#include <memory>

#include "commands/app_handle.hpp"
#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"

namespace qv::platform {
class ChangeWatcher;
}

namespace qv::workspace {

class DirectoryWatcher {
 public:
  ~DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

 private:
  friend Result<std::shared_ptr<DirectoryWatcher>> start_directory_watcher(
      std::shared_ptr<storage::OpenWorkspace> workspace, std::shared_ptr<EventSink> events);
  struct Shared;
  DirectoryWatcher() = default;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<platform::ChangeWatcher> watcher_;
};

// Starts watching every authorised root of the workspace. The debounce thread holds
// its own reference to the workspace and ends by itself once the watcher is dropped
// and the queued batches are applied.
Result<std::shared_ptr<DirectoryWatcher>> start_directory_watcher(std::shared_ptr<storage::OpenWorkspace> workspace,
                                                                  std::shared_ptr<EventSink> events);

// The start-up rescan: one detached thread that rescans and announces the whole list.
void start_startup_rescan(std::shared_ptr<storage::OpenWorkspace> workspace, std::shared_ptr<EventSink> events);

inline constexpr const char* kFileSystemChanged = "p0-file-system-changed";
inline constexpr const char* kFileSystemError = "p0-file-system-error";

}  // namespace qv::workspace
