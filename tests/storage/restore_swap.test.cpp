/*
 * Checks that restoring a backup either finishes or leaves the workspace files and database rows
 * exactly as they were. FailingOps wraps the real SwapFileOps and makes one chosen call fail with
 * EIO. The RestoreSwap fixture makes a backup, then changes the workspace and records its file
 * listing and row dump. The tests then sweep every failure point, force database failures,
 * simulate a save by another program during rollback, and drive the staging step on its own.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>

#include "storage/backup.hpp"
#include "storage/restore.hpp"
#include "storage/restore_swap.hpp"
#include "storage/support/backup_fixture.hpp"

namespace qv::storage {
namespace {

using testing::BackupCommandTest;
using testing::read_file;
using testing::write_file;

// Fails the n-th changing call (list, move, folder creation) with EIO; every other call
// runs for real. `on_move` runs before each real move.
class FailingOps : public SwapFileOps {
 public:
  // Failure position, counted from 1; the default 0 never fails, because the counter is already 1
  // when first compared.
  int fail_at = 0;
  int calls = 0;
  std::function<void(const fs::path& from, const fs::path& to)> on_move;

  int list(const fs::path& folder, std::vector<std::string>& names) override {
    if (step()) return EIO;
    return SwapFileOps::list(folder, names);
  }
  int move(const fs::path& from, const fs::path& to) override {
    if (step()) return EIO;
    // Runs after the failure check, so a failed move never triggers the callback.
    if (on_move) on_move(from, to);
    return SwapFileOps::move(from, to);
  }
  int make_directories(const fs::path& folder) override {
    if (step()) return EIO;
    return SwapFileOps::make_directories(folder);
  }

 private:
  // Pre-increments the shared counter, so list, move and make_directories all count toward the
  // same position; fail_at 1 fails the very first call.
  bool step() { return ++calls == fail_at; }
};

class RestoreSwap : public BackupCommandTest {
 protected:
  // A backup of the populated workspace, then a workspace that differs from it in
  // items, attachments and rows.
  void SetUp() override {
    populate();
    auto made = create_backup(root(), db(), backups(), "manual");
    ASSERT_TRUE(made.has_value());
    archive = made->file_path;
    // Listing of the backed-up state, which the run that no failure reaches must reproduce.
    backed_up = listing();
    write_file(root() / "notes.md", "changed");
    fs::remove_all(root() / "资源");
    write_file(root() / "后来的.txt", "later");
    write_file(root() / ".quorvane" / "attachments" / "后来的附件.png", "later attachment");
    call_ok("setting_set", R"({"key":"theme","value":"light"})");
    // Captured after the divergence: every failed restore must leave exactly this listing and this
    // dump.
    current = listing();
    rows = dump();
  }
  void expect_unchanged() {
    EXPECT_EQ(listing(), current);
    EXPECT_EQ(dump(), rows);
  }

  fs::path archive;
  std::vector<std::string> backed_up, current, rows;
};

TEST_F(RestoreSwap, AFailureAtAnyStepLeavesTheWorkspaceAsItWas) {
  FailingOps ops;
  RestoreOptions options;
  options.file_ops = &ops;
  std::set<std::string> messages;
  // Step n fails the n-th call; once n exceeds the number of calls a restore makes, nothing fails,
  // the restore succeeds and the loop breaks; the 200 cap stops a restore that never succeeds.
  int step = 1;
  for (;; ++step) {
    ASSERT_LT(step, 200);
    SCOPED_TRACE(step);
    // The counter carries over between runs, so it is reset before each attempt.
    ops.calls = 0;
    ops.fail_at = step;
    auto r = restore_backup(root(), db(), archive, {}, options);
    if (r) break;
    EXPECT_EQ(r.error().code, "BACKUP_FAILED");
    messages.insert(r.error().message);
    expect_unchanged();
  }
  // Every kind of step was hit: setting aside, moving in, the attachments.
  EXPECT_TRUE(messages.contains("无法读取当前工作区。"));
  EXPECT_TRUE(messages.contains("无法暂存当前受管文件，恢复已停止。"));
  EXPECT_TRUE(messages.contains("无法暂存当前附件，恢复已停止。"));
  EXPECT_TRUE(messages.contains("无法读取恢复文件。"));
  EXPECT_TRUE(messages.contains("无法切换恢复文件。"));
  EXPECT_TRUE(messages.contains("无法创建附件恢复目录。"));
  EXPECT_TRUE(messages.contains("无法切换恢复附件。"));
  // The run that no failure reached restored the backup.
  EXPECT_EQ(listing(), backed_up);
}

TEST_F(RestoreSwap, DatabaseFailuresPutTheItemsBack) {
  RestoreOptions options;
  // Lets file moves succeed but fails the database copy, so the items already swapped in must be
  // moved back.
  options.copy_database_override = [] { return Status(fail(database_write_error("disk I/O error"))); };
  auto r = restore_backup(root(), db(), archive, {}, options);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "DATABASE_WRITE_FAILED");
  expect_unchanged();

  // A database that fails its integrity check never reaches the live connection.
  const fs::path corrupt = root() / ".quorvane" / "incoming.qvbackup";
  const fs::path script = fs::path(__FILE__).parent_path() / "support" / "backup_hostile.py";
  // Runs the helper script to write a corrupted copy of the archive to the incoming path; a
  // non-zero exit stops the test.
  ASSERT_EQ(testing::run_python(home.path(), read_file(script), {"corrupt_database", archive.string(), corrupt.string()}),
            0);
  r = restore_backup(root(), db(), corrupt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "DATABASE_CORRUPTED");
  EXPECT_EQ(r.error().message, "所选备份未通过完整性检查。");
  expect_unchanged();
}

TEST_F(RestoreSwap, RollbackKeepsWhatOthersSavedMeanwhile) {
  FailingOps ops;
  bool saved = false;
  // Another program saves a file into the emptied root while items are moved in.
  ops.on_move = [&](const fs::path& from, const fs::path&) {
    // Only the first move out of a folder named "files" writes the outside file, and saved keeps
    // it to a single write.
    if (!saved && from.parent_path().filename() == "files") {
      write_file(root() / "别人保存的.docx", "saved by another program");
      saved = true;
    }
  };
  RestoreOptions options;
  options.file_ops = &ops;
  options.copy_database_override = [] { return Status(fail(database_write_error("disk I/O error"))); };
  ASSERT_FALSE(restore_backup(root(), db(), archive, {}, options).has_value());
  ASSERT_TRUE(saved);
  EXPECT_EQ(read_file(root() / "别人保存的.docx"), "saved by another program");
  auto now = listing();
  // Drops the outside file's line so the rest can be compared with the pre-restore listing.
  std::erase_if(now, [](const std::string& line) { return line.find("别人保存的.docx") != std::string::npos; });
  EXPECT_EQ(now, current);
  EXPECT_EQ(dump(), rows);
}

TEST(RestoreSwapSteps, SettingAsideFailsOnTheThirdOfFiveItems) {
  testing::TempDir dir;
  RestoreLayout layout{dir.path() / "root", dir.path() / "root" / ".quorvane" / "temp" / "restore-x", true};
  for (const char* name : {"a", "b", "c", "d", "e"}) write_file(layout.root / name, name);
  fs::create_directories(layout.rollback());
  const auto before = testing::tree_listing(layout.root);
  FailingOps ops;
  // The rollback folder already exists, so only the list and move calls are counted.
  ops.fail_at = 4;  // the listing, two moves, then the third move
  auto r = stage_current_workspace(layout, ops);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "无法暂存当前受管文件，恢复已停止。");
  // The error carries the operating-system code from the failed move.
  EXPECT_EQ(r.error().details->at("osCode"), EIO);
  // The two items already moved aside were put back, and the rollback folder is left empty.
  EXPECT_EQ(testing::tree_listing(layout.root), before);
  EXPECT_TRUE(fs::is_empty(layout.rollback()));
}

}  // namespace
}  // namespace qv::storage
