/*
 * Tests the single-instance guard of the desktop host: private directory creation, choice of
 * runtime directory, and handing a second start's arguments to the running instance.
 * `ensure_private_dir` must succeed before `SingleInstance::acquire` uses that directory. The
 * first acquire becomes Primary and owns a socket. Later acquires become Secondary and deliver
 * their arguments and working directory to the Primary's callback. Releasing the Primary lets the
 * next acquire take over.
 */
#include "hosts/desktop/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "support/temp_dir.hpp"

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// `lstat` does not follow links, and `st` starts zeroed, so a missing path reads as mode 0; the
// mask keeps the permission, setuid, setgid and sticky bits.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(PrivateDir, IsCreatedOrNarrowedToTheOwnerAlone) {
  TempDir tmp;
  const fs::path fresh = tmp.path() / "a" / "b";
  // Both missing levels are created; the mode is checked on the innermost one.
  ASSERT_TRUE(ensure_private_dir(fresh));
  EXPECT_EQ(mode_of(fresh), 0700u);

  const fs::path open_dir = tmp.path() / "open";
  fs::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0777);
  ASSERT_TRUE(ensure_private_dir(open_dir));
  // An existing directory open to everyone is narrowed to owner-only rather than refused.
  EXPECT_EQ(mode_of(open_dir), 0700u);
}

TEST(PrivateDir, RefusesALinkOrAFile) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "target");
  fs::create_directory_symlink(tmp.path() / "target", tmp.path() / "link");
  EXPECT_FALSE(ensure_private_dir(tmp.path() / "link"));
  testing::write_file(tmp.path() / "file", "x");
  EXPECT_FALSE(ensure_private_dir(tmp.path() / "file"));
}

TEST(PrivateDir, UsesTheRuntimeFolderElseTheDataFolder) {
  TempDir tmp;
  const fs::path runtime = tmp.path() / "run";
  fs::create_directory(runtime);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // With `XDG_RUNTIME_DIR` set, the app's own subfolder of it is used.
  EXPECT_EQ(private_runtime_dir(tmp.path() / "data").value(), runtime / "app.quorvane.desktop");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(private_runtime_dir(tmp.path() / "data").value(), tmp.path() / "data" / "instance");
  EXPECT_EQ(mode_of(tmp.path() / "data" / "instance"), 0700u);
}

struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<SecondStart> starts;
  // Appends under the mutex and wakes every waiter, since the callback may run after `acquire` has
  // returned.
  void add(SecondStart s) {
    std::lock_guard l(mutex);
    starts.push_back(std::move(s));
    cv.notify_all();
  }
};

TEST(SingleInstance, ASecondStartHandsItsArgumentsToTheFirst) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "instance";
  ASSERT_TRUE(ensure_private_dir(dir));
  Received received;
  auto first = SingleInstance::acquire(dir, {}, [&](SecondStart s) { received.add(std::move(s)); });
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->first, SingleInstance::Role::Primary);
  // The socket is readable and writable by the owner only.
  EXPECT_EQ(mode_of(first->second->socket_path()) & 0777, 0600u);

  // The lock is per open file, so a second acquire in this process is a second start.
  auto second = SingleInstance::acquire(dir, {"/tmp/lesson.docx", "--flag"}, nullptr);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->first, SingleInstance::Role::Secondary);
  {
    std::unique_lock l(received.mutex);
    // Waits up to five seconds for the Primary's callback instead of assuming it already ran.
    ASSERT_TRUE(received.cv.wait_for(l, std::chrono::seconds(5), [&] { return !received.starts.empty(); }));
    EXPECT_EQ(received.starts[0].args, (std::vector<std::string>{"/tmp/lesson.docx", "--flag"}));
    EXPECT_FALSE(received.starts[0].cwd.empty());
  }

  // Released (before a restart), the next start becomes the running instance.
  first->second->release();
  auto third = SingleInstance::acquire(dir, {}, nullptr);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->first, SingleInstance::Role::Primary);
}

TEST(SingleInstance, ASocketLeftByAnEndedProcessIsReplaced) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "instance";
  ASSERT_TRUE(ensure_private_dir(dir));
  // A regular file where the socket belongs is replaced, and the second acquire can still reach
  // the first as Secondary.
  testing::write_file(dir / "instance.sock", "stale");
  auto first = SingleInstance::acquire(dir, {}, nullptr);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->first, SingleInstance::Role::Primary);
  auto second = SingleInstance::acquire(dir, {}, nullptr);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->first, SingleInstance::Role::Secondary);
}

}  // namespace
}  // namespace qv::desktop
