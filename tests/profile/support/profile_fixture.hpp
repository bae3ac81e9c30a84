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

namespace qv::profile::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qv-profile-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = fs::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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
