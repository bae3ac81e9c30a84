#pragma once
// A real workspace on a temporary folder behind the command entry, with the profile
// commands bound: an AppState whose workspace slot holds an OpenWorkspace with a
// migrated database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "core/json.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"
#include "support/test_folder.hpp"

namespace qv::profile::testing {

namespace fs = std::filesystem;

using ::qv::testing::read_file;
using ::qv::testing::TempDir;
using ::qv::testing::write_file;

class ProfileFixture : public ::testing::Test {
 public:
  ProfileFixture();
  ~ProfileFixture() override;

  // The whole reply envelope of a call.
  Json call(std::string_view name, const Json& args);
  // The data of a successful reply (fails the test otherwise).
  Json ok(std::string_view name, const Json& args);
  // The error of a failed reply (fails the test otherwise).
  Json err(std::string_view name, const Json& args);
  // The plain refusal text of a call whose arguments were rejected.
  std::string rejected(std::string_view name, const Json& args);
  // The same calls with no workspace open.
  void close_workspace();

  storage::Database& db() { return *workspace_->database; }
  const storage::OpenWorkspace& workspace() const { return *workspace_; }
  const fs::path& root() const { return workspace_->root; }
  fs::path outside() const { return dir_.path() / "outside"; }

  // One value of a query (null, integer or text).
  Json scalar(const std::string& sql, const std::string& arg = {});
  void exec(const std::string& sql, const std::string& arg = {});

  TempDir dir_;
  std::shared_ptr<storage::OpenWorkspace> workspace_;
  std::shared_ptr<app::AppState> state_;
  std::unique_ptr<RecordingAppHandle> app_;
  std::unique_ptr<commands::CommandEntry> entry_;
};

std::string code_and_message(const Json& error);

}  // namespace qv::profile::testing
