#pragma once
// The open main workspace: its register row, its canonical root and its database.
#include <filesystem>
#include <memory>

#include "core/app_error.hpp"
#include "storage/database.hpp"
#include "storage/records.hpp"

namespace qv::storage {

// The hidden data folder of a workspace root, and its database file inside it.
std::filesystem::path workspace_data_dir(const std::filesystem::path& root);
std::filesystem::path workspace_database_path(const std::filesystem::path& root);

struct OpenWorkspace {
  WorkspaceRecord record;       // as activate_workspace returned it
  std::filesystem::path root;   // canonical root folder
  std::shared_ptr<Database> database;

  // Always the root joined with ".quorvane"; derived, never stored.
  std::filesystem::path data_dir() const { return workspace_data_dir(root); }
};

// Opens (creating the file when missing) and migrates root/.quorvane/app.db. The data
// folder must exist: laying out the workspace is the caller's.
Result<std::shared_ptr<Database>> open_workspace_database(const std::filesystem::path& root);

WorkspaceRecord clone_workspace_record(const OpenWorkspace& workspace);

// The root and a second handle on the same connection, which keeps the connection open
// after the OpenWorkspace itself has been released.
struct WorkspaceAccess {
  std::filesystem::path root;
  std::shared_ptr<Database> database;
};
WorkspaceAccess clone_workspace_access(const OpenWorkspace& workspace);

}  // namespace qv::storage
