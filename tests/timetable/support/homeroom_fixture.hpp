#pragma once
// The command entry with the timetable commands bound, over an AppState whose workspace
// slot holds a real migrated workspace in a temporary folder (or stays empty), and an
// outside folder next to it that nothing authorises until a test grants it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "core/json.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"
#include "support/test_folder.hpp"

namespace qv::timetable::testing {

namespace fs = std::filesystem;

class HomeroomFixture : public ::testing::Test {
 public:
  HomeroomFixture();
  ~HomeroomFixture() override;

  // Closes the workspace: the state then holds none.
  void close_workspace();

  Json call(std::string_view name, const Json& args);
  Json ok(std::string_view name, const Json& args);
  Json err(std::string_view name, const Json& args);
  std::string rejected(std::string_view name, const Json& args);

  const fs::path& root() const { return workspace_->root; }
  const fs::path& outside() const { return outside_; }
  const storage::OpenWorkspace& workspace() const { return *workspace_; }

  ::qv::testing::TempDir base_;
  fs::path outside_;
  std::shared_ptr<storage::OpenWorkspace> workspace_;
  std::shared_ptr<app::AppState> state_;
  std::unique_ptr<RecordingAppHandle> app_;
  std::unique_ptr<commands::CommandEntry> entry_;
};

using ::qv::testing::read_file;
using ::qv::testing::write_file;
// Names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder);
// A JSON byte array of the text's bytes.
Json byte_array(std::string_view bytes);
std::string code_and_message(const Json& error);

}  // namespace qv::timetable::testing
