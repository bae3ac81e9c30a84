/*
 * Checks the copy engine, which fills temporary names with verified copies and commits them.
 * temp_path_in makes a ".qv-tmp-" name in a destination folder. copy_file_verified and
 * copy_folder_verified fill that name from a source, checking free space first and verifying the
 * result afterwards. commit_temp_target moves content to its final path and sets the source aside.
 * A FaultFileSystem behind a ScopedFileSystem fakes free space and fails chosen seam operations,
 * so each failure's code, message, details and retry flag can be checked. Each test starts with a
 * fresh temporary dir holding an empty dst.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include "workspace/support/workspace_fixture.hpp"
#include "workspace/copy_engine.hpp"
#include "workspace/file_system.hpp"

namespace qv::workspace {
namespace {

using testing::FaultFileSystem;
using testing::read_file;
using testing::TempDir;
using testing::tree_listing;
using testing::write_file;

class CopyEngine : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path src() const { return dir / "src"; }
  fs::path dst() const { return dir / "dst"; }
  // Only dst is made here; each test builds src through write_file.
  void SetUp() override { fs::create_directories(dir / "dst"); }
};

TEST_F(CopyEngine, FileCopyIsVerifiedAndLeavesTheSourceAlone) {
  write_file(src() / "a.txt", "hello");
  write_file(src() / "empty.txt", "");
  // temp_path_in only returns a name; the copy creates the file there, and a name that already
  // exists is refused.
  const fs::path temp = temp_path_in(dst());
  EXPECT_TRUE(fs::path(temp).filename().string().starts_with(".qv-tmp-"));
  ASSERT_TRUE(copy_file_verified(src() / "a.txt", temp, dst(), {}));
  EXPECT_EQ(read_file(temp), "hello");
  EXPECT_EQ(read_file(src() / "a.txt"), "hello");
  const fs::path empty = temp_path_in(dst());
  // An empty source gives an empty copy, not a failure.
  ASSERT_TRUE(copy_file_verified(src() / "empty.txt", empty, dst(), {}));
  EXPECT_EQ(fs::file_size(empty), 0u);
  // Create-new: an existing temporary name is never written over.
  auto again = copy_file_verified(src() / "a.txt", temp, dst(), {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "无法在目标目录创建临时文件，原件保持不变。");
}

TEST_F(CopyEngine, FreeSpaceIsTheSizePlusOneMebibyte) {
  write_file(src() / "a.bin", std::string(1000, 'x'));
  FaultFileSystem faults;
  ScopedFileSystem seam(faults);
  // The space needed is the file size plus kSpaceMargin: for 1000 bytes, exactly 1000 +
  // kSpaceMargin passes and one byte less fails.
  faults.free_bytes = 1000 + kSpaceMargin;
  ASSERT_TRUE(copy_file_verified(src() / "a.bin", temp_path_in(dst()), dst(), {}));
  faults.free_bytes = 1000 + kSpaceMargin - 1;
  const fs::path temp = temp_path_in(dst());
  auto r = copy_file_verified(src() / "a.bin", temp, dst(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "DISK_SPACE_INSUFFICIENT");
  EXPECT_EQ(r.error().message, "目标磁盘空间不足，未创建临时文件，原件保持不变。");
  EXPECT_FALSE(r.error().retryable);
  EXPECT_EQ((*r.error().details)["requiredBytes"], 1000 + kSpaceMargin);
  EXPECT_EQ((*r.error().details)["availableBytes"], 1000 + kSpaceMargin - 1);
  // The space check runs before the temporary file is created, so nothing is left to clean up.
  EXPECT_FALSE(fs::exists(temp));

  // When free space cannot be read, the check fails and the error is retryable.
  faults.fail_when = [](const testing::SeamCall& c) { return c.op == "free_space" ? EIO : 0; };
  auto unknown = check_free_space(dst(), 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "无法确认目标磁盘可用空间，未开始操作。");
  EXPECT_TRUE(unknown.error().retryable);
}

TEST_F(CopyEngine, ASourceThatChangesWhileReadFailsVerification) {
  write_file(src() / "grows.txt", "0123456789");
  FaultFileSystem faults;
  ScopedFileSystem seam(faults);
  bool grown = false;
  const fs::path grows = src() / "grows.txt";
  // The first read rewrites the source longer, so the copied bytes no longer match the source at
  // verification.
  faults.fail_when = [&](const testing::SeamCall& c) {
    if (c.op == "read" && !grown) {
      grown = true;
      write_file(grows, "0123456789-and-more");
    }
    return 0;
  };
  const fs::path temp = temp_path_in(dst());
  auto r = copy_file_verified(grows, temp, dst(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "VERIFY_FAILED");
  EXPECT_EQ(r.error().message, "目标校验失败，临时文件已清理，原件保持不变。");
  // After a failed verification the engine removes the temporary file itself, unlike the write
  // failures below.
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(CopyEngine, FailedWritesAndFlushesKeepTheTemporaryFileForTheCaller) {
  write_file(src() / "a.txt", "abc");
  FaultFileSystem faults;
  ScopedFileSystem seam(faults);
  // Each pair is the seam operation that fails and its message; ENOSPC shows up in the details as
  // the kind StorageFull.
  for (const auto& [op, message] : {std::pair{"write", "写入目标临时文件时失败，原件保持不变。"},
                                    std::pair{"fsync", "同步目标临时文件失败。"}}) {
    faults.fail_when = [op = std::string(op)](const testing::SeamCall& c) { return c.op == op ? ENOSPC : 0; };
    const fs::path temp = temp_path_in(dst());
    auto r = copy_file_verified(src() / "a.txt", temp, dst(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "TEMP_WRITE_FAILED");
    EXPECT_EQ(r.error().message, message);
    EXPECT_EQ((*r.error().details)["kind"], "StorageFull");
    EXPECT_TRUE(fs::exists(temp));  // removed by the caller's abort or the recovery pass
  }
}

TEST_F(CopyEngine, BlockedItemsStopTheCopyUnlessSkipped) {
  write_file(src() / "keep.txt", "k");
  write_file(src() / "sub" / "locked.docx", "l");
  FaultFileSystem faults;
  ScopedFileSystem seam(faults);
  const fs::path locked = src() / "sub" / "locked.docx";
  // Only opening the locked file fails, and it fails with EBUSY.
  faults.fail_when = [&](const testing::SeamCall& c) { return c.op == "open" && *c.path == locked ? EBUSY : 0; };

  const fs::path t1 = temp_path_in(dst());
  auto r = copy_folder_verified(src(), t1, dst(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "FILE_IN_USE");
  EXPECT_EQ(r.error().message, "文件可能正在被其他程序使用。");
  const auto& d = *r.error().details;
  EXPECT_EQ(d["blockedPath"], locked.string());
  EXPECT_EQ(d["blockedName"], "locked.docx");
  // The details offer a skip and carry the errno that open returned.
  EXPECT_EQ(d["canSkip"], true);
  EXPECT_EQ(d["osCode"], EBUSY);

  const fs::path t2 = temp_path_in(dst());
  // With the second SkipOptions member set, any blocked item is skipped: sub is copied without the
  // locked file.
  ASSERT_TRUE(copy_folder_verified(src(), t2, dst(), SkipOptions{{}, true}));
  EXPECT_EQ(tree_listing(t2), (std::vector<std::string>{"keep.txt", "sub/"}));

  const fs::path t3 = temp_path_in(dst());
  // A path listed in the first member skips only that item.
  ASSERT_TRUE(copy_folder_verified(src(), t3, dst(), SkipOptions{{locked.string()}, false}));
  EXPECT_EQ(tree_listing(t3), (std::vector<std::string>{"keep.txt", "sub/"}));

  // EACCES on the same open gives PERMISSION_DENIED, not FILE_IN_USE.
  faults.fail_when = [&](const testing::SeamCall& c) { return c.op == "open" && *c.path == locked ? EACCES : 0; };
  auto denied = copy_folder_verified(src(), temp_path_in(dst()), dst(), {});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code, "PERMISSION_DENIED");
  EXPECT_EQ(denied.error().message, "当前无法读取该文件。");
}

TEST_F(CopyEngine, SkippingAFolderOnlyLeavesOutTheEmptyFolder) {
  write_file(src() / "unit" / "a.txt", "a");
  fs::create_directories(src() / "unit" / "empty");
  // Both unit and unit/empty are listed, but unit still holds a file, so it is copied with that
  // file and only the empty folder is left out.
  SkipOptions skip{{(src() / "unit").string(), (src() / "unit" / "empty").string()}, false};
  const fs::path temp = temp_path_in(dst());
  ASSERT_TRUE(copy_folder_verified(src(), temp, dst(), skip));
  EXPECT_EQ(tree_listing(temp), (std::vector<std::string>{"unit/", "unit/a.txt"}));
}

TEST_F(CopyEngine, AnUnreadableFolderIsKeptEmptyOnlyWhenSkipped) {
  write_file(src() / "ok.txt", "o");
  write_file(src() / "closed" / "inside.txt", "i");
  FaultFileSystem faults;
  ScopedFileSystem seam(faults);
  const fs::path closed = src() / "closed";
  // Only listing the closed folder fails.
  faults.fail_when = [closed](const testing::SeamCall& c) {
    return c.op == "opendir" && *c.path == closed ? EACCES : 0;
  };
  const fs::path skipped = temp_path_in(dst());
  ASSERT_TRUE(copy_folder_verified(src(), skipped, dst(), SkipOptions{{}, true}));
  // When skipping, the unreadable folder appears in the copy, but empty.
  EXPECT_EQ(tree_listing(skipped), (std::vector<std::string>{"closed/", "ok.txt"}));

  const fs::path stopped = temp_path_in(dst());
  auto r = copy_folder_verified(src(), stopped, dst(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "PERMISSION_DENIED");
  EXPECT_EQ(r.error().message, "读取源文件夹时遇到不可访问内容。");
  // Unlike the failed open, this error carries no osCode.
  EXPECT_FALSE(r.error().details->contains("osCode"));
  // The stopped copy removes its temporary folder.
  EXPECT_FALSE(fs::exists(stopped));
}

TEST_F(CopyEngine, ManagedCopiesLeaveOutLinksAndTransientNames) {
  write_file(src() / "plan.docx", "p");
  write_file(src() / "~$plan.docx", "owner");
  write_file(src() / "scratch.tmp", "t");
  write_file(dir / "outside" / "secret.txt", "s");
  fs::create_directory_symlink(dir / "outside", src() / "door");
  fs::create_symlink("plan.docx", src() / "alias.docx");
  const fs::path temp = temp_path_in(dst());
  // The default scope leaves out links to folders and files, "~$" owner files and .tmp files.
  ASSERT_TRUE(copy_folder_verified(src(), temp, dst(), {}));
  EXPECT_EQ(tree_listing(temp), (std::vector<std::string>{"plan.docx"}));

  write_file(dir / "only" / "~$x.docx", "owner");
  const fs::path only = temp_path_in(dst());
  // A folder holding only transient files still copies, as an empty folder.
  ASSERT_TRUE(copy_folder_verified(dir / "only", only, dst(), {}));
  EXPECT_TRUE(tree_listing(only).empty());
}

TEST_F(CopyEngine, CarriedTreesKeepLinksTransientFilesModesAndTimes) {
  write_file(src() / "plan.docx", "p");
  write_file(src() / "~$plan.docx", "owner");
  write_file(src() / "deep" / "notes.tmp", "t");
  // An absolute link outside the tree is copied as a link, and it is not followed.
  fs::create_directory_symlink("/etc", src() / "door");
  fs::create_symlink("plan.docx", src() / "alias.docx");
  ::chmod((src() / "plan.docx").c_str(), 0640);
  // The access time is 1000000000 s and the modification time is 1000000000.5 s; the copy must
  // keep the latter to the nanosecond.
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 500000000}};
  ::utimensat(AT_FDCWD, (src() / "plan.docx").c_str(), old_times, 0);

  const fs::path temp = temp_path_in(dst());
  ASSERT_TRUE(copy_folder_verified(src(), temp, dst(), {}, CopyScope::Carry));
  // Carry keeps every entry the source has, the ones a managed copy leaves out included.
  EXPECT_EQ(tree_listing(temp), tree_listing(src()));
  EXPECT_EQ(fs::read_symlink(temp / "door"), fs::path("/etc"));
  struct stat st {};
  ASSERT_EQ(::stat((temp / "plan.docx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
}

TEST_F(CopyEngine, AnExistingTemporaryFolderNameStopsTheCopyFirst) {
  write_file(src() / "a.txt", "a");
  const fs::path temp = temp_path_in(dst());
  // A temporary folder that already exists is not reused, and nothing is written into it.
  fs::create_directories(temp);
  auto r = copy_folder_verified(src(), temp, dst(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "无法创建目标临时文件夹，源文件夹保持不变。");
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(CopyEngine, ImportSourceReadability) {
  auto missing = check_import_source_readable(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "FILE_NOT_FOUND");
  EXPECT_EQ(missing.error().message, "导入源文件不存在或无法读取。");

  fs::create_directories(src());
  FaultFileSystem faults;
  ScopedFileSystem seam(faults);
  // The folder exists, but listing it fails.
  faults.fail_when = [](const testing::SeamCall& c) { return c.op == "list" ? EACCES : 0; };
  auto unlistable = check_import_source_readable(src());
  ASSERT_FALSE(unlistable);
  EXPECT_EQ(unlistable.error().code, "PERMISSION_DENIED");
  EXPECT_EQ(unlistable.error().message, "当前无法读取该文件。");
}

TEST_F(CopyEngine, RemovalNeverFollowsALink) {
  write_file(dir / "outside" / "keep.txt", "k");
  write_file(src() / "tree" / "a.txt", "a");
  fs::create_directory_symlink(dir / "outside", src() / "tree" / "door");
  fs::create_directory_symlink(dir / "outside", src() / "toplink");

  // Only the link is removed. symlink_status is used in the check because exists would follow the
  // link.
  EXPECT_EQ(remove_path_if_exists(src() / "toplink"), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(src() / "toplink")));
  // Removing a tree deletes the link inside it without entering it, so outside/keep.txt survives.
  EXPECT_EQ(remove_path_if_exists(src() / "tree"), 0);
  EXPECT_FALSE(fs::exists(src() / "tree"));
  EXPECT_EQ(read_file(dir / "outside" / "keep.txt"), "k");
  // A path that does not exist counts as removed.
  EXPECT_EQ(remove_path_if_exists(dir / "never-was"), 0);
}

TEST_F(CopyEngine, CommitMovesEverythingAndRefusesToCopyIntoItself) {
  write_file(src() / "unit" / "plan.docx", "p");
  write_file(src() / "unit" / "~$plan.docx", "owner");
  fs::create_symlink("plan.docx", src() / "unit" / "alias");
  const auto before = tree_listing(src() / "unit");

  // A target inside the source is refused before anything moves, and the source is left as it was.
  auto into_itself = commit_temp_target(src() / "unit", src() / "unit" / "inner" / "unit",
                                        temp_path_in(src() / "unit"));
  ASSERT_FALSE(into_itself);
  EXPECT_EQ(into_itself.error().code, "PATH_NOT_AUTHORIZED");
  EXPECT_EQ(tree_listing(src() / "unit"), before);

  // The commit carries the link and the owner file along with the rest.
  ASSERT_TRUE(commit_temp_target(src() / "unit", dst() / "unit", temp_path_in(dst())));
  EXPECT_FALSE(fs::exists(src() / "unit"));
  EXPECT_EQ(tree_listing(dst() / "unit"), before);
  EXPECT_TRUE(tree_listing(src()).empty());  // the set-aside source is gone too
}

TEST_F(CopyEngine, CommitFailuresNameWhatIsLeft) {
  write_file(src() / "a.txt", "a");
  FaultFileSystem faults;
  ScopedFileSystem seam(faults);
  // With every rename failing, the commit fails, the temporary file is removed and the source
  // stays.
  faults.fail_when = [](const testing::SeamCall& c) { return c.op == "rename" ? EIO : 0; };
  const fs::path temp = temp_path_in(dst());
  auto r = commit_temp_target(src() / "a.txt", dst() / "a.txt", temp);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "TEMP_WRITE_FAILED");
  EXPECT_EQ(r.error().message, "目标已校验但无法提交正式路径，原件保持不变。");
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(fs::exists(src() / "a.txt"));

  // The commit itself works, setting the source aside does not.
  int renames = 0;
  // The first rename, from temporary to target, succeeds; the second, which sets the source aside,
  // fails, so both copies remain.
  faults.fail_when = [&](const testing::SeamCall& c) { return c.op == "rename" && ++renames == 2 ? EACCES : 0; };
  auto twice = commit_temp_target(src() / "a.txt", dst() / "a.txt", temp_path_in(dst()));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code, "SOURCE_DELETE_FAILED");
  EXPECT_EQ(twice.error().message, "目标已完整生成，但源内容无法删除，形成两份内容。");
  EXPECT_EQ(read_file(src() / "a.txt"), "a");
  EXPECT_EQ(read_file(dst() / "a.txt"), "a");
}

TEST_F(CopyEngine, SocketsPipesAndDevicesCannotBeCarried) {
  write_file(src() / "a.txt", "a");
  ASSERT_EQ(::mkfifo((src() / "pipe").c_str(), 0600), 0);
  // A fifo makes the tree unsafe to carry, and commit_temp_target runs the same check before
  // touching either side.
  auto r = check_carry_safe(src());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "FILE_UNSUPPORTED");
  auto commit = commit_temp_target(src(), dst() / "src", temp_path_in(dst()));
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().code, "FILE_UNSUPPORTED");
  EXPECT_TRUE(fs::exists(src() / "a.txt"));
  EXPECT_TRUE(fs::is_empty(dst()));
  // A managed copy leaves the pipe out instead of blocking on it.
  const fs::path temp = temp_path_in(dst());
  // A managed copy leaves the pipe out and only copies the regular file.
  ASSERT_TRUE(copy_folder_verified(src(), temp, dst(), {}));
  EXPECT_EQ(tree_listing(temp), (std::vector<std::string>{"a.txt"}));
}

}  // namespace
}  // namespace qv::workspace
