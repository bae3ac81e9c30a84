/*
 * Shared test utilities. They cover writing and reading files, a sorted tree listing, the
 * WorkspaceTest fixture, and a crash matrix. FaultFileSystem sits on the file-system seam; it
 * counts every call, can fail a call chosen by a predicate, and can kill the process at a chosen
 * step. kill_at_every_step runs an operation in a child killed at step 1, then 2, and so on, and
 * checks the reopened workspace after each run. It stops once a run finishes unkilled.
 */
#include "workspace/support/workspace_fixture.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qv::workspace::testing {

// Creates missing parent folders and truncates, so the file holds exactly the given bytes.
void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lists every entry below root relative to it, folders with a trailing slash and symlinks as "name
// -> target". The list is sorted, and an unreadable root gives an empty list.
std::vector<std::string> tree_listing(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) rel += " -> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {
// The full path of `name` inside an open folder, for the predicates of the tests.
fs::path at_path(int dir_fd, const char* name) {
  // AT_FDCWD means the name is relative to the working directory.
  if (dir_fd == AT_FDCWD) return fs::path(name);
  std::error_code ec;
  // The folder path is read from the descriptor's /proc link; if that fails, the bare name is
  // returned.
  const fs::path folder = fs::read_symlink("/proc/self/fd/" + std::to_string(dir_fd), ec);
  return ec ? fs::path(name) : folder / name;
}
}  // namespace

// Counts every seam call, including those that pass. A nonzero kill_at_step makes the process
// SIGKILL itself at that count, so no cleanup runs. Otherwise fail_when may return an errno to
// fail the call, and zero lets it through.
int FaultFileSystem::step(std::string_view op, const fs::path* path) {
  const long n = ++steps;
  if (kill_at_step != 0 && n == kill_at_step) ::kill(::getpid(), SIGKILL);
  if (fail_when) return fail_when(SeamCall{op, path});
  return 0;
}

// Each override reports to step under a short op name, with a path where one is known, and reaches
// the real file system only when step returns zero.
int FaultFileSystem::stat(const fs::path& path, FileStat& out, bool follow) {
  if (int e = step("stat", &path)) return e;
  return RealFileSystem::stat(path, out, follow);
}
int FaultFileSystem::stat_at(int dir_fd, const char* name, FileStat& out) {
  const fs::path p = at_path(dir_fd, name);
  if (int e = step("stat", &p)) return e;
  return RealFileSystem::stat_at(dir_fd, name, out);
}
int FaultFileSystem::open(const fs::path& path, int flags, mode_t mode, int& fd) {
  if (int e = step("open", &path)) return e;
  return RealFileSystem::open(path, flags, mode, fd);
}
int FaultFileSystem::open_directory(int dir_fd, const char* name, int& fd) {
  const fs::path p = at_path(dir_fd, name);
  if (int e = step("opendir", &p)) return e;
  return RealFileSystem::open_directory(dir_fd, name, fd);
}
// Calls on a descriptor carry no path, so fail_when sees a null path for them.
int FaultFileSystem::read(int fd, void* buffer, std::size_t size, std::size_t& got) {
  if (int e = step("read", nullptr)) return e;
  return RealFileSystem::read(fd, buffer, size, got);
}
int FaultFileSystem::write(int fd, const void* buffer, std::size_t size) {
  if (int e = step("write", nullptr)) return e;
  return RealFileSystem::write(fd, buffer, size);
}
int FaultFileSystem::fsync(int fd) {
  if (int e = step("fsync", nullptr)) return e;
  return RealFileSystem::fsync(fd);
}
int FaultFileSystem::list_directory(int fd, std::vector<DirEntry>& out) {
  if (int e = step("list", nullptr)) return e;
  return RealFileSystem::list_directory(fd, out);
}
int FaultFileSystem::make_directory(const fs::path& path, mode_t mode) {
  if (int e = step("mkdir", &path)) return e;
  return RealFileSystem::make_directory(path, mode);
}
// Only the source path is passed, so predicates pick renames by where they come from.
int FaultFileSystem::rename_noreplace(const fs::path& from, const fs::path& to) {
  if (int e = step("rename", &from)) return e;
  return RealFileSystem::rename_noreplace(from, to);
}
int FaultFileSystem::remove_at(int dir_fd, const char* name, bool directory) {
  const fs::path p = at_path(dir_fd, name);
  if (int e = step("remove", &p)) return e;
  return RealFileSystem::remove_at(dir_fd, name, directory);
}
int FaultFileSystem::make_symlink(const std::string& target, const fs::path& link) {
  if (int e = step("symlink", &link)) return e;
  return RealFileSystem::make_symlink(target, link);
}
// A set free_bytes replaces the real free space, after the call has been counted.
int FaultFileSystem::free_space(const fs::path& folder, std::uint64_t& bytes) {
  if (int e = step("free_space", &folder)) return e;
  if (free_bytes) {
    bytes = *free_bytes;
    return 0;
  }
  return RealFileSystem::free_space(folder, bytes);
}
// Checkpoints are stored by name and also count as a step, so a kill can land exactly at a named
// point.
void FaultFileSystem::checkpoint(std::string_view name) {
  checkpoints.emplace_back(name);
  step("checkpoint", nullptr);
}

}  // namespace qv::workspace::testing

#include "workspace/grants.hpp"
#include "workspace/workspace_layout.hpp"

namespace qv::workspace::testing {

// Grants are cleared first so none carries over from an earlier test; the workspace is created at
// dir/Work.
void WorkspaceTest::SetUp() {
  clear_grants();
  auto created = create_workspace_layout(dir / "Work");
  ASSERT_TRUE(created) << created.error().code << " " << created.error().message;
  ws = std::move(*created);
}

void WorkspaceTest::TearDown() {
  ws.reset();
  clear_grants();
}

// Drops the open workspace before reopening the same root, with or without a rescan.
void WorkspaceTest::reopen(bool rescan) {
  const fs::path r = ws->root;
  ws.reset();
  auto again = reopen_workspace(r, rescan);
  ASSERT_TRUE(again) << again.error().code << " " << again.error().message;
  ws = std::move(*again);
}

// Replaces each byte that is not a letter or digit under the default C locale with '_', so a
// multibyte character becomes one underscore per byte.
std::string test_name_of(std::string scenario) {
  for (auto& c : scenario) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return scenario;
}

// Every run restores the same world from the pristine copy. The child reopens the workspace,
// installs a seam that kills it at this run's step, and exits 0 when operate succeeds. A normal
// exit must be 0 and ends the loop; any other end must be SIGKILL. After each run the workspace is
// reopened without rescan for check.
void kill_at_every_step(const fs::path& world, const fs::path& pristine, const fs::path& root,
                        const std::string& scenario, const std::function<bool(const storage::OpenWorkspace&)>& operate,
                        const std::function<void(const storage::OpenWorkspace&, const std::string& where)>& check) {
  // The same world, at the same path, for every run.
  fs::copy(world, pristine, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

  bool completed = false;
  long step = 1;
  // Runs stop at the first clean finish or after step 4999; step ends one past the finishing run,
  // so a finish at step 12 leaves 13.
  for (; step < 5000 && !completed; ++step) {
    fs::remove_all(world);
    fs::copy(pristine, world, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto ws = reopen_workspace(root, false);
      // Exit codes 3 and 4 tell a failed reopen from a failed operation; either fails the
      // exit-status assertion in the parent.
      if (!ws) ::_exit(3);
      FaultFileSystem faults;
      faults.kill_at_step = step;
      ScopedFileSystem seam(faults);
      ::_exit(operate(**ws) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0) << "the operation failed without a crash at step " << step;
      completed = true;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }
    auto ws = reopen_workspace(root, false);
    ASSERT_TRUE(ws) << "step " << step << ": " << ws.error().message;
    check(**ws, scenario + ", killed at step " + std::to_string(step));
    // HasFailure also sees failures from earlier in the test, so any failure stops the matrix.
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_TRUE(completed);
  // A clean finish before step 10 leaves step at 10 or less and fails this check.
  EXPECT_GT(step, 10);  // the matrix did reach into the operation
}

}  // namespace qv::workspace::testing
