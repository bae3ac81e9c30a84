#pragma once
// A real workspace on a temporary folder behind the command entry: an AppState whose
// workspace slot holds an OpenWorkspace with a migrated database, managed by a
// RecordingAppHandle, with the records commands bound. XDG_DATA_HOME points into the
// folder, so the desktop trash is the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "core/json.hpp"
#include "records/support/temp_dir.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"

namespace qv::records::testing {

class RecordsFixture : public ::testing::Test {
 public:
  RecordsFixture();
  ~RecordsFixture() override;

  // The whole reply envelope of a call.
  Json call(std::string_view name, const Json& args);
  // The data of a successful reply (fails the test otherwise).
  Json ok(std::string_view name, const Json& args);
  // The error of a failed reply (fails the test otherwise).
  Json err(std::string_view name, const Json& args);
  // The plain refusal text of a call whose arguments were rejected.
  std::string rejected(std::string_view name, const Json& args);

  storage::Database& db() { return *workspace_->database; }
  const storage::OpenWorkspace& workspace() const { return *workspace_; }
  const std::filesystem::path& root() const { return workspace_->root; }
  std::filesystem::path trash_files() const { return dir_.path() / "xdg" / "Trash" / "files"; }

  // One value of a query on the workspace database (as JSON: null, number or text).
  Json scalar(const std::string& sql, const std::string& arg = {});
  void exec(const std::string& sql);

  TempDir dir_;
  std::optional<std::string> saved_xdg_;
  std::shared_ptr<storage::OpenWorkspace> workspace_;
  std::shared_ptr<app::AppState> state_;
  std::unique_ptr<RecordingAppHandle> app_;
  std::unique_ptr<commands::CommandEntry> entry_;
};

// The error's code and message, for compact comparisons.
std::string code_and_message(const Json& error);

}  // namespace qv::records::testing
