/*
 * Derives a workspace's data folder and database path from its root, opens that database, and
 * copies the register row or the root and database handle out of an OpenWorkspace.
 */
#include "storage/open_workspace.hpp"

namespace qv::storage {

std::filesystem::path workspace_data_dir(const std::filesystem::path& root) { return root / ".quorvane"; }

std::filesystem::path workspace_database_path(const std::filesystem::path& root) {
  return workspace_data_dir(root) / "app.db";
}

Result<std::shared_ptr<Database>> open_workspace_database(const std::filesystem::path& root) {
  return open_database(workspace_database_path(root));
}

WorkspaceRecord clone_workspace_record(const OpenWorkspace& workspace) { return workspace.record; }

// Copying the shared_ptr shares the same Database.
WorkspaceAccess clone_workspace_access(const OpenWorkspace& workspace) {
  return WorkspaceAccess{workspace.root, workspace.database};
}

}  // namespace qv::storage
