#pragma once
// The one managed application state, handed to every command that takes `state`.
#include <filesystem>
#include <memory>

#include "core/app_error.hpp"
#include "core/poison_lock.hpp"

namespace qv::storage {
struct OpenWorkspace;
}

namespace qv::app {

class AppState {
 public:
  explicit AppState(std::filesystem::path locator_path = {}) : locator_path(std::move(locator_path)) {}

  // Path of workspace-locator.json in the per-user data folder.
  const std::filesystem::path locator_path;

  // The open main workspace. Read through current_workspace; replaced only by a switch.
  PoisonSharedMutex workspace_lock;
  std::shared_ptr<storage::OpenWorkspace> workspace;
};

// Clones the shared handle of the open workspace under the read lock.
// No workspace: WORKSPACE_NOT_INITIALIZED; poisoned lock: DATABASE_CORRUPTED.
Result<std::shared_ptr<storage::OpenWorkspace>> current_workspace(AppState& state);
// Replaces the open workspace (nullptr closes it); returns the previous one.
Result<std::shared_ptr<storage::OpenWorkspace>> replace_workspace(AppState& state,
                                                                  std::shared_ptr<storage::OpenWorkspace> next);

}  // namespace qv::app
