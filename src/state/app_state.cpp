/*
 * Builds the application state and guards its workspace handle. The constructor derives the
 * credentials folder from the locator path, and the two functions read or swap the shared
 * workspace pointer under the reader-writer lock, turning a poisoned lock into an error.
 */
#include "state/app_state.hpp"

namespace qv::app {

namespace {
// For a bare file name such as "workspace-locator.json" the parent is empty, so the folder becomes
// "./credentials".
std::filesystem::path credentials_folder(const std::filesystem::path& locator) {
  const auto parent = locator.parent_path();
  return (parent.empty() ? std::filesystem::path(".") : parent) / "credentials";
}
}  // namespace

AppState::AppState(std::filesystem::path locator)
    : locator_path(std::move(locator)), credential_dir(credentials_folder(locator_path)) {}

namespace {
AppError lock_error() { return app_error("DATABASE_CORRUPTED", "应用状态锁异常。", false); }
}  // namespace

Result<std::shared_ptr<storage::OpenWorkspace>> current_workspace(AppState& state) {
  auto guard = state.workspace_lock.read();
  if (!guard) return fail(lock_error());
  if (!state.workspace) return fail(app_error("WORKSPACE_NOT_INITIALIZED", "请先选择或重新打开主工作区。", false));
  return state.workspace;
}

Result<std::shared_ptr<storage::OpenWorkspace>> replace_workspace(AppState& state,
                                                                  std::shared_ptr<storage::OpenWorkspace> next) {
  auto guard = state.workspace_lock.write();
  if (!guard) return fail(lock_error());
  auto previous = std::move(state.workspace);
  state.workspace = std::move(next);
  return previous;
}

}  // namespace qv::app
