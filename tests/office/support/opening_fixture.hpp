#pragma once
// The Office opening tests' world: a real workspace behind the command entry with
// the Office commands bound, a scripted discovery platform and a launcher that
// records what would have been started instead of starting it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "core/json.hpp"
#include "office/office_apps.hpp"
#include "office/platform_launcher.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"
#include "support/test_folder.hpp"

namespace qv::office::opening_testing {

namespace fs = std::filesystem;

// Answers discovery from tables keyed by a program's first executable name and by extension.
struct ScriptedDiscovery final : OfficeDiscoveryPlatform {
  std::map<std::string, std::vector<std::string>> locations;
  std::map<std::string, std::vector<std::string>> open_commands;
  std::map<std::string, std::string> handlers;

  std::vector<std::string> program_locations(const KnownOfficeProgram& p) const override;
  std::vector<std::string> program_open_commands(const KnownOfficeProgram& p) const override;
  std::optional<std::string> default_handler_executable(std::string_view extension) const override;
};

struct RecordingLauncher final : ProgramLauncher {
  struct Call {
    std::string kind;  // "open", "chooser", "reveal", "start"
    std::string target;
    std::string argument;
  };
  std::vector<Call> calls;
  ShellOutcome outcome = ShellOutcome::success();
  bool start_succeeds = true;

  ShellOutcome open_default(const std::string& target) override;
  ShellOutcome open_with_chooser(const std::string& file) override;
  ShellOutcome reveal_file(const std::string& file) override;
  bool start_program(const std::string& executable, const std::string& argument) override;
};

using ScratchDir = ::qv::testing::TempDir;

void write_bytes(const fs::path& path, std::string_view bytes);
// An executable file (it is never run by these tests unless it is a script).
void write_executable(const fs::path& path, std::string_view body = "#!/bin/sh\nexit 0\n");

class OpeningFixture : public ::testing::Test {
 public:
  OpeningFixture();
  ~OpeningFixture() override;

  Json call(std::string_view name, const Json& args);
  Json ok(std::string_view name, const Json& args);
  Json err(std::string_view name, const Json& args);

  storage::Database& db() { return *workspace_->database; }
  const storage::OpenWorkspace& workspace() const { return *workspace_; }
  const fs::path& root() const { return workspace_->root; }
  // A folder outside the workspace, for programs and refused paths.
  fs::path outside() const { return dir_.path() / "outside"; }
  void exec(const std::string& sql);
  // The id discovery gives a program of that kind at that path.
  static std::string app_id(OfficeAppId kind, const std::string& path);

  ScratchDir dir_;
  std::shared_ptr<storage::OpenWorkspace> workspace_;
  std::shared_ptr<app::AppState> state_;
  std::unique_ptr<RecordingAppHandle> app_;
  std::unique_ptr<commands::CommandEntry> entry_;
  std::shared_ptr<ScriptedDiscovery> discovery_;
  std::shared_ptr<RecordingLauncher> launcher_;
  std::shared_ptr<const OfficeDiscoveryPlatform> saved_discovery_;
  std::shared_ptr<ProgramLauncher> saved_launcher_;
};

}  // namespace qv::office::opening_testing
