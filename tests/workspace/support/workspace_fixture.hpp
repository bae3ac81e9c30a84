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

#include "support/test_folder.hpp"
#include "workspace/file_system.hpp"

namespace qv::workspace::testing {

namespace fs = std::filesystem;

using ::qv::testing::TempDir;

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

// Runs `operate` in a forked child that kills itself (SIGKILL) at step k of the
// file-system seam, for k = 1, 2, ... until the operation completes. Before each run
// `world` is put back as it was when this was called (a copy is kept at `pristine`);
// after each death the workspace at `root` inside it is reopened, which runs the
// recovery pass, and `check` looks at it with a note of the scenario and the step. The
// test fails when a run fails without a crash, when the operation never completes, or
// when it completes within ten steps.
// A scenario's name as a test name: every character but ASCII letters and digits becomes "_".
std::string test_name_of(std::string scenario);

void kill_at_every_step(const fs::path& world, const fs::path& pristine, const fs::path& root,
                        const std::string& scenario, const std::function<bool(const storage::OpenWorkspace&)>& operate,
                        const std::function<void(const storage::OpenWorkspace&, const std::string& where)>& check);

}  // namespace qv::workspace::testing
