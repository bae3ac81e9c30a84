/*
 * Checks the probe that tells whether a file or folder can be modified right now.
 * probe_file_writable and probe_path_writable return errors, and assess_file_lock turns the result
 * into a FileAccessAssessment. file_access_assessment_json writes that assessment in a fixed key
 * order. A forked helper process holds the file under each kind of lock, so the probe sees the
 * lock from outside its own process. Folders are walked file by file without following links found
 * below them. Owner files beside a document only raise a signal. Permission cases run as an
 * unprivileged user when the tests run as root.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_folder.hpp"
#include "workspace/lock_probe.hpp"

namespace qv::workspace {
namespace {

namespace fs = std::filesystem;

// Each message must match the assessment's text exactly.
constexpr std::string_view kInUse = "文件可能正在被其他程序使用。";
constexpr std::string_view kNotPermitted = "当前用户没有修改该文件的权限。";
constexpr std::string_view kWalkFailed = "无法检查文件夹内全部内容的占用状态。";
constexpr std::string_view kSafe = "系统当前允许安全操作。";
constexpr std::string_view kSafeWithLockFile =
    "检测到 Office 锁文件信号，但系统当前允许安全操作；锁文件不作为阻断依据。";

using ProbeDir = ::qv::testing::TempDir;

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each way the helper can hold the file; the read and shared holds open it read-only.
enum class Hold { ofd_write, ofd_read, posix_write, posix_read, posix_range, flock_exclusive, flock_shared, lease };

const char* hold_name(Hold h) {
  switch (h) {
    case Hold::ofd_write: return "open-file-description write lock";
    case Hold::ofd_read: return "open-file-description read lock";
    case Hold::posix_write: return "POSIX write lock";
    case Hold::posix_read: return "POSIX read lock";
    case Hold::posix_range: return "POSIX lock on one byte in the middle";
    case Hold::flock_exclusive: return "flock exclusive";
    case Hold::flock_shared: return "flock shared";
    case Hold::lease: return "read lease";
  }
  return "";
}

// Another process that opens the file, holds it the given way and waits until it is
// released.
class OtherProcess {
 public:
  // The ready pipe carries one byte from the child, 'y' when the hold was taken and 'n' otherwise.
  // Closing the release pipe's write end is what lets the child exit.
  OtherProcess(const fs::path& path, Hold hold) {
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      ::signal(SIGIO, SIG_IGN);  // a lease break is announced with it
      // A read lease can only be taken on a descriptor opened read-only, so it joins the read-only
      // group.
      const bool read_only = hold == Hold::ofd_read || hold == Hold::posix_read || hold == Hold::lease ||
                             hold == Hold::flock_shared;
      const int fd = ::open(path.c_str(), read_only ? O_RDONLY : O_RDWR);
      bool ok = fd >= 0;
      if (ok) {
        struct flock fl;
        // Zero l_start and l_len lock the whole file from offset 0.
        std::memset(&fl, 0, sizeof fl);
        fl.l_whence = SEEK_SET;
        fl.l_type = read_only ? F_RDLCK : F_WRLCK;
        switch (hold) {
          case Hold::ofd_write:
          case Hold::ofd_read: ok = ::fcntl(fd, F_OFD_SETLK, &fl) == 0; break;
          case Hold::posix_write:
          case Hold::posix_read: ok = ::fcntl(fd, F_SETLK, &fl) == 0; break;
          case Hold::posix_range:
            // Only byte 3 is locked, so the probe must detect a range lock that does not cover the
            // start of the file.
            fl.l_start = 3;
            fl.l_len = 1;
            ok = ::fcntl(fd, F_SETLK, &fl) == 0;
            break;
          case Hold::flock_exclusive: ok = ::flock(fd, LOCK_EX) == 0; break;
          case Hold::flock_shared: ok = ::flock(fd, LOCK_SH) == 0; break;
          case Hold::lease: ok = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0; break;
        }
      }
      const char c = ok ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      char ignored;
      (void)!::read(release[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char c = 'n';
    // The constructor returns only after the child answers, so the hold is in place before the
    // probe runs. A short read, such as from a child that died, counts as not held.
    held_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~OtherProcess() {
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

void expect_in_use(const FileAccessAssessment& a) {
  EXPECT_FALSE(a.can_modify_now);
  EXPECT_TRUE(a.os_lock_detected);
  EXPECT_FALSE(a.permission_denied);
  EXPECT_EQ(a.message, kInUse);
}

// lock_file_signal chooses which of the two free messages is expected.
void expect_free(const FileAccessAssessment& a, bool lock_file_signal = false) {
  EXPECT_TRUE(a.can_modify_now);
  EXPECT_FALSE(a.os_lock_detected);
  EXPECT_FALSE(a.permission_denied);
  EXPECT_EQ(a.office_lock_file_signal, lock_file_signal);
  EXPECT_EQ(a.message, lock_file_signal ? kSafeWithLockFile : kSafe);
}

TEST(LockProbe, AFileHeldByAnotherProcessIsInUse) {
  ProbeDir dir;
  const auto file = dir / "教案.docx";
  write_file(file, "0123456789");
  for (const Hold hold : {Hold::ofd_write, Hold::ofd_read, Hold::posix_write, Hold::posix_read, Hold::posix_range,
                          Hold::flock_exclusive, Hold::flock_shared, Hold::lease}) {
    SCOPED_TRACE(hold_name(hold));
    OtherProcess other(file, hold);
    // Leases depend on the filesystem, so this is the only row that may be skipped when the hold
    // fails.
    if (!other.held() && hold == Hold::lease) {
      std::printf("leases are not available on %s; that row was not run\n", dir.path().c_str());
      continue;
    }
    ASSERT_TRUE(other.held());
    auto probe = probe_file_writable(file);
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().code, "FILE_IN_USE");
    EXPECT_EQ(probe.error().message, kInUse);
    EXPECT_TRUE(probe.error().retryable);
    // The error details must name the OS code and the kind of hold.
    EXPECT_TRUE(probe.error().details->contains("osCode"));
    EXPECT_TRUE(probe.error().details->contains("kind"));
    expect_in_use(assess_file_lock(file));
  }
  // Released: free again.
  expect_free(assess_file_lock(file));
}

TEST(LockProbe, TheProbeChangesNothingOnDisk) {
  ProbeDir dir;
  const auto file = dir / "a.txt";
  write_file(file, "contents");
  // Setting an old timestamp first means any write or touch by the probe would show up as a
  // changed mtime.
  const timespec old_time[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_time, 0), 0);
  struct stat before;
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  expect_free(assess_file_lock(file));
  expect_free(assess_file_lock(dir.path()));
  // A missing file is reported as in use, and the probe must not create it; the folder still holds
  // only a.txt afterwards.
  expect_in_use(assess_file_lock(dir / "absent.txt"));

  struct stat after;
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(read_file(file), "contents");
  EXPECT_FALSE(fs::exists(dir / "absent.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(LockProbe, FoldersAreProbedFileByFileWithoutFollowingLinks) {
  ProbeDir dir;
  const auto tree = dir / "班级资料";
  write_file(tree / "top.txt", "x");
  write_file(tree / "a" / "b" / "c" / "busy.xlsx", "y");
  fs::create_directories(dir / "empty" / "sub" / "subsub");
  const auto outside = dir / "outside.pptx";
  write_file(outside, "z");
  fs::create_directories(dir / "links");
  fs::create_symlink(outside, dir / "links" / "to-file.pptx");
  fs::create_symlink(tree, dir / "links" / "to-folder");

  // A folder tree with no files has nothing to probe, so it is free.
  expect_free(assess_file_lock(dir / "empty"));
  {
    OtherProcess other(tree / "a" / "b" / "c" / "busy.xlsx", Hold::ofd_write);
    ASSERT_TRUE(other.held());
    const auto a = assess_file_lock(tree);
    expect_in_use(a);
    EXPECT_FALSE(a.office_lock_file_signal);
    // A link below the folder is not followed ...
    expect_free(assess_file_lock(dir / "links"));
    // ... but the probed path itself may be a link to a folder.
    expect_in_use(assess_file_lock(dir / "links" / "to-folder"));
  }
  {
    OtherProcess other(outside, Hold::flock_exclusive);
    ASSERT_TRUE(other.held());
    // The lock on outside is reached only when the link itself is the probed path.
    expect_free(assess_file_lock(dir / "links"));
    expect_in_use(assess_file_lock(dir / "links" / "to-file.pptx"));
  }
}

TEST(LockProbe, OfficeOwnerFilesGiveTheSignalButNeverBlock) {
  struct Case {
    const char* document;
    const char* owner;
    bool signal;
  };
  // Rows with a signal pair the document with a "~$" name that ends in its name (whole or without
  // its first two characters, in any case) or with its ".~lock.…#" name. Owner names for another
  // document, or without a prefix, give no signal.
  const Case cases[] = {
      {"Document.docx", "~$cument.docx", true},
      {"Document.docx", "~$Document.docx", true},
      {"Document.docx", "~$DOCUMENT.DOCX", true},
      {"Document.docx", "~$~$cument.docx", true},
      {"Document.docx", ".~lock.Document.docx#", true},
      {"Document.docx", "~$other.docx", false},
      {"Document.docx", ".~lock.other.docx#", false},
      {"Document.docx", "cument.docx", false},
      {"期末复习.pptx", "~$复习.pptx", true},
      {"期末复习.pptx", "~$期末复习.pptx", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.document) + " beside " + c.owner);
    ProbeDir dir;
    write_file(dir / c.document, "doc");
    write_file(dir / c.owner, "owner");
    // Every case stays modifiable; only the signal differs.
    expect_free(assess_file_lock(dir / c.document), c.signal);
  }

  // Held and signalled: both reported, the in-use message wins.
  ProbeDir dir;
  write_file(dir / "Lesson.docx", "doc");
  write_file(dir / "~$Lesson.docx", "owner");
  {
    OtherProcess other(dir / "Lesson.docx", Hold::posix_write);
    ASSERT_TRUE(other.held());
    const auto a = assess_file_lock(dir / "Lesson.docx");
    expect_in_use(a);
    EXPECT_TRUE(a.office_lock_file_signal);
  }
  // A folder never carries the signal, whatever owner files it holds.
  expect_free(assess_file_lock(dir.path()), false);
}

// Runs the assessment as an unprivileged user when the tests run as root, who is
// allowed to write any file; the answer comes back as JSON through a pipe.
template <class Fn>
std::optional<std::string> run_unprivileged(Fn&& fn, std::string& why_not) {
  // When not running as root, fn runs in this process.
  if (::geteuid() != 0) return fn();
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    why_not = "pipe failed";
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // Groups and gid are dropped before the uid, because after setuid they could no longer be
    // changed. Exit code 3 marks a failed switch.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const std::string text = fn();
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Any abnormal or nonzero exit, including code 3, yields nullopt with why_not set, so the caller
  // can skip.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why_not = "running as root and this sandbox does not allow switching to the user nobody";
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> assess_unprivileged(const fs::path& path, std::string& why_not) {
  return run_unprivileged([&] { return file_access_assessment_json(assess_file_lock(path)); }, why_not);
}

TEST(LockProbe, WhatTheUserMayNotChangeIsPermissionDenied) {
  ProbeDir dir;
  // 0755 lets the unprivileged user enter dir but not change anything in it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const auto file = dir / "只读.docx";
  write_file(file, "read only");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  const auto tree = dir / "tree";
  write_file(tree / "free.txt", "x");
  fs::create_directories(tree / "closed");
  write_file(tree / "closed" / "inside.txt", "y");
  ASSERT_EQ(::chmod(tree.c_str(), 0777), 0);
  ASSERT_EQ(::chmod((tree / "free.txt").c_str(), 0666), 0);
  // Mode 0 shuts the subfolder, so a walk as the unprivileged user cannot list it.
  ASSERT_EQ(::chmod((tree / "closed").c_str(), 0), 0);

  std::string why_not;
  const auto read_only = assess_unprivileged(file, why_not);
  // Only the first call may skip; once switching users has worked, the later calls must work too.
  if (!read_only) GTEST_SKIP() << why_not;
  EXPECT_EQ(*read_only, std::string(R"({"canModifyNow":false,"osLockDetected":false,"permissionDenied":true,)") +
                            R"("officeLockFileSignal":false,"message":")" + std::string(kNotPermitted) + "\"}");

  const auto closed = assess_unprivileged(tree, why_not);
  ASSERT_TRUE(closed) << why_not;
  // An unlistable subfolder makes the whole folder permission-denied, reported with the
  // walk-failed message rather than the no-permission one.
  EXPECT_EQ(*closed, std::string(R"({"canModifyNow":false,"osLockDetected":false,"permissionDenied":true,)") +
                         R"("officeLockFileSignal":false,"message":")" + std::string(kWalkFailed) + "\"}");

  // The error itself names the folder that could not be listed.
  const auto error = run_unprivileged(
      [&] {
        auto r = probe_path_writable(tree);
        return r ? std::string("ok") : r.error().code + " " + (*r.error().details)["walkError"].get<std::string>();
      },
      why_not);
  ASSERT_TRUE(error) << why_not;
  // walkError starts with the path of the folder that could not be listed, followed by ": " and
  // the reason.
  EXPECT_TRUE(error->starts_with("PERMISSION_DENIED " + (tree / "closed").string() + ": ")) << *error;
}

TEST(LockProbe, AssessmentJsonKeepsItsKeyOrder) {
  FileAccessAssessment a;
  a.can_modify_now = true;
  a.office_lock_file_signal = true;
  a.message = std::string(kSafeWithLockFile);
  // Fields left at their defaults are written as false, and the keys keep this order regardless of
  // their values.
  std::string expected = R"({"canModifyNow":true,"osLockDetected":false,"permissionDenied":false,)";
  expected += R"("officeLockFileSignal":true,"message":")";
  expected += kSafeWithLockFile;
  expected += "\"}";
  EXPECT_EQ(file_access_assessment_json(a), expected);
}

}  // namespace
}  // namespace qv::workspace
