#pragma once
// A migrated workspace database in a fresh temporary folder, removed at the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "storage/database.hpp"
#include "storage/open_workspace.hpp"
#include "support/test_folder.hpp"

namespace qv::copilot::testing {

class WorkspaceDb : public ::testing::Test {
 public:
  WorkspaceDb();
  ~WorkspaceDb() override;

  storage::Database& db() { return *workspace_.database; }
  const storage::OpenWorkspace& workspace() const { return workspace_; }
  void exec(const std::string& sql);
  // Stores a settings row whose value text is written as given.
  void store_setting_text(const std::string& key, const std::string& value_text);

 private:
  ::qv::testing::TempDir dir_;  // goes after the workspace
  storage::OpenWorkspace workspace_;
};

}  // namespace qv::copilot::testing
