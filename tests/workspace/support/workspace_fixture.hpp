#pragma once
// Test helpers: temporary folders, small files, and a file-system seam that fails a
// chosen call, reports a chosen free space, or kills the process at a chosen step.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "workspace/file_system.hpp"

namespace qv::workspace::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder (mkdtemp), removed afterwards.
class TempDir {
 public:
  // Under `base` when given (a tmpfs, for tests that create many workspaces).
  explicit TempDir(const fs::path& base = {});
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  operator const fs::path&() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, std::string_view content);
std::string read_file(const fs::path& path);
// Every entry below a folder ("/"-joined relative paths, links and files marked), sorted.
std::vector<std::string> tree_listing(const fs::path& root);

// One intercepted call of the seam.
struct SeamCall {
  std::string_view op;  // "stat", "open", "read", "write", "fsync", "rename", "remove", "mkdir", ...
  const fs::path* path;  // the path concerned, when the call has one
};

class FaultFileSystem : public RealFileSystem {
 public:
  // Returns an errno to fail the call with, or 0 to let it run.
  std::function<int(const SeamCall&)> fail_when;
  // Reported instead of the real free space when set.
  std::optional<std::uint64_t> free_bytes;
  // The process kills itself with SIGKILL when the step counter reaches this value.
  long kill_at_step = 0;
  std::atomic<long> steps{0};
  // Names of the checkpoints passed, in order.
  std::vector<std::string> checkpoints;

  int stat(const fs::path& path, FileStat& out, bool follow) override;
  int stat_at(int dir_fd, const char* name, FileStat& out) override;
  int open(const fs::path& path, int flags, mode_t mode, int& fd) override;
  int open_directory(int dir_fd, const char* name, int& fd) override;
  int read(int fd, void* buffer, std::size_t size, std::size_t& got) override;
  int write(int fd, const void* buffer, std::size_t size) override;
  int fsync(int fd) override;
  int list_directory(int fd, std::vector<DirEntry>& out) override;
  int make_directory(const fs::path& path, mode_t mode) override;
  int rename_noreplace(const fs::path& from, const fs::path& to) override;
  int remove_at(int dir_fd, const char* name, bool directory) override;
  int make_symlink(const std::string& target, const fs::path& link) override;
  int free_space(const fs::path& folder, std::uint64_t& bytes) override;
  void checkpoint(std::string_view step) override;

 private:
  int step(std::string_view op, const fs::path* path);
};

}  // namespace qv::workspace::testing

#include <memory>

#include "storage/open_workspace.hpp"

namespace qv::workspace::testing {

// A workspace created in a fresh temporary folder ("Work" inside it).
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  fs::path root() const { return ws->root; }
  // Reopens the workspace (a new connection), as a restart would.
  void reopen(bool rescan = false);

  TempDir dir;
  std::shared_ptr<storage::OpenWorkspace> ws;
};

}  // namespace qv::workspace::testing
