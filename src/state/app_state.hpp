#pragma once
// The one managed application state, handed to every command that takes `state`.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/poison_lock.hpp"

namespace qv::storage {
struct OpenWorkspace;
}
namespace qv::ai {
struct AiServiceState;
}
namespace qv::workspace {
class DirectoryWatcher;
}
namespace qv::sync {
class MobileSyncState;
class MobileUploadSession;
}

namespace qv::app {

class AppState {
 public:
  explicit AppState(std::filesystem::path locator_path = {});

  // Path of workspace-locator.json in the per-user data folder. Set once.
  const std::filesystem::path locator_path;
  // The folder of the stored AI keys: the locator's folder joined with "credentials".
  const std::filesystem::path credential_dir;

  // The AI service; set when the state is built, never replaced.
  std::shared_ptr<ai::AiServiceState> ai;

  // The open main workspace. Read through current_workspace; replaced only by a switch.
  PoisonSharedMutex workspace_lock;
  std::shared_ptr<storage::OpenWorkspace> workspace;

  // The running folder watcher; dropping it stops it.
  PoisonMutex watcher_lock;
  std::shared_ptr<workspace::DirectoryWatcher> watcher;

  // The phone sync server and the text of its last start failure.
  PoisonMutex mobile_sync_lock;
  std::shared_ptr<sync::MobileSyncState> mobile_sync;
  PoisonMutex mobile_sync_error_lock;
  std::optional<std::string> mobile_sync_error;

  // The running phone-upload session.
  PoisonMutex mobile_upload_lock;
  std::shared_ptr<sync::MobileUploadSession> mobile_upload;
};

// Clones the shared handle of the open workspace under the read lock.
// No workspace: WORKSPACE_NOT_INITIALIZED; poisoned lock: DATABASE_CORRUPTED.
Result<std::shared_ptr<storage::OpenWorkspace>> current_workspace(AppState& state);
// Replaces the open workspace (nullptr closes it); returns the previous one.
Result<std::shared_ptr<storage::OpenWorkspace>> replace_workspace(AppState& state,
                                                                  std::shared_ptr<storage::OpenWorkspace> next);

}  // namespace qv::app
