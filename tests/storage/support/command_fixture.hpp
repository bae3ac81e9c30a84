#pragma once
// Drives storage commands through the real command entry: a workspace folder with its
// migrated database, an AppState holding it, and a recording application handle.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "core/json.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"
#include "storage/support/storage_fixture.hpp"

namespace qv::storage::testing {

class StorageCommandTest : public ::testing::Test {
 protected:
  StorageCommandTest();

  // The raw reply text of a call that the entry resolved (a refusal fails the test).
  std::string call_text(const std::string& name, const std::string& args = "{}");
  // The "data" of an ok reply; an error reply fails the test.
  Json call_ok(const std::string& name, const std::string& args = "{}");
  // The "error" of a failed reply; an ok reply fails the test.
  Json call_error(const std::string& name, const std::string& args = "{}");
  // The refusal text of a call the entry rejected before the body ran.
  std::string call_rejected(const std::string& name, const std::string& args);

  // Closes the workspace: commands then answer WORKSPACE_NOT_INITIALIZED.
  void close_workspace();
  Database& db() { return *workspace->database; }
  const std::filesystem::path& root() const { return workspace->root; }

  TempDir home;  // per-user data folder and the workspace folder below it
  std::shared_ptr<OpenWorkspace> workspace;
  std::shared_ptr<app::AppState> state;
  RecordingAppHandle app;
  commands::CommandEntry entry;
};

}  // namespace qv::storage::testing
