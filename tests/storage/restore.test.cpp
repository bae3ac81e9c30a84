/*
 * Tests restoring backup archives, both through the backup_restore command and through
 * restore_backup directly. A round trip brings files and database rows back exactly, keeps the
 * backup register and adds a pre_restore safety backup. Restoring an archive made elsewhere
 * reactivates the open root under a new record. Crafted archives from a Python helper must each be
 * refused with a set code and message, with tree, rows, register and backup folder unchanged.
 * Further tests cover hook order around the swap, inflation cut off after a false declared size,
 * and archives kept inside the workspace surviving a restore.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/clock.hpp"
#include "storage/backup.hpp"
#include "storage/backup_archive.hpp"
#include "storage/file_record_store.hpp"
#include "storage/open_workspace.hpp"
#include "storage/restore.hpp"
#include "storage/support/backup_fixture.hpp"
#include "storage/workspace_store.hpp"
#include "workspace/grants.hpp"

namespace qv::storage {
namespace {

using testing::BackupCommandTest;
using testing::read_file;
using testing::write_file;

// The helper script beside this file; its text is read and run once per mode.
const fs::path hostile_script = fs::path(__FILE__).parent_path() / "support" / "backup_hostile.py";

class Restore : public BackupCommandTest {
 protected:
  // Hostile archives live below the root's data folder, so they are authorised and
  // outside every listing.
  fs::path incoming() const { return root() / ".quorvane" / "incoming"; }

  // Writes incoming/<mode>.qvbackup, derived from the source archive by the helper in the given
  // mode. A non-zero exit fails the expectation, labelled with the mode.
  fs::path hostile(const std::string& mode, const std::string& source) {
    fs::create_directories(incoming());
    const fs::path target = incoming() / (mode + ".qvbackup");
    EXPECT_EQ(testing::run_python(home.path(), read_file(hostile_script), {mode, source, target.string()}), 0) << mode;
    return target;
  }
  std::string restore_args(const fs::path& archive) { return Json{{"backupPath", archive.string()}}.dump(); }
  // Counts files in the backups folder, so a refused restore can be shown to leave no safety
  // backup behind.
  std::size_t backup_files() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(backups())) n += e.is_regular_file();
    return n;
  }
};

TEST_F(Restore, RoundTripBringsBackEveryByteAndKeepsTheRegister) {
  populate();
  const Json record = make_backup();
  const auto tree = listing();
  const auto rows = dump();

  // Changes files, an attachment, a setting and a reminder after the snapshot, so that the restore
  // has something to undo.
  write_file(root() / "notes.md", "changed");
  fs::remove_all(root() / "教学");
  write_file(root() / "新文件.txt", "new");
  fs::remove(root() / ".quorvane" / "attachments" / "task" / "附件.png");
  write_file(root() / ".quorvane" / "attachments" / "新附件.png", "new attachment");
  call_ok("setting_set", R"({"key":"theme","value":"light"})");
  call_ok("reminder_cancel", R"({"targetType":"task","targetId":"t1"})");
  // These assertions make sure the later equality checks are not passing trivially.
  ASSERT_NE(listing(), tree);
  ASSERT_NE(dump(), rows);

  EXPECT_EQ(call_text("backup_restore", restore_args(record["filePath"])), R"({"ok":true,"data":true})");
  EXPECT_EQ(listing(), tree);
  EXPECT_EQ(dump(), rows);
  // No temporary extraction or swap files stay behind after success.
  EXPECT_TRUE(temp_leftovers().empty());

  // The register lists the archive restored from and the safety backup made before.
  const Json list = call_ok("backup_list");
  // The register holds the original archive plus the pre_restore backup, which is listed first and
  // exists on disk.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], record);
  EXPECT_EQ(list[0]["backupType"], "pre_restore");
  EXPECT_TRUE(fs::exists(list[0]["filePath"].get<std::string>()));

  // The restored database still knows the open root: file records can be written.
  auto ws = app::current_workspace(*state);
  ASSERT_TRUE(ws.has_value());
  FileRecord f;
  f.id = new_id();
  f.source_type = "workspace";
  f.workspace_id = (*ws)->record.id;
  f.absolute_path = (root() / "notes.md").string();
  f.file_name = "notes.md";
  QV_ASSERT_OK(insert_file_record(db(), f));
}

TEST_F(Restore, RestoreFromAnotherRootReactivatesTheOpenRoot) {
  testing::TempDir other_home;
  // A second root with its own database and active workspace, used to build an archive that does
  // not belong to the open root.
  const fs::path other = fs::canonical(other_home.path());
  fs::create_directories(workspace_data_dir(other));
  auto other_db = open_workspace_database(other);
  ASSERT_TRUE(other_db.has_value());
  QV_ASSERT_OK(activate_workspace(**other_db, other.string()));
  write_file(other / "来自别处.txt", "elsewhere");
  auto archive = create_backup(other, **other_db, other / "out", "manual");
  ASSERT_TRUE(archive.has_value());
  // The archive lies outside the open root, so it must be granted before restore will accept it.
  ASSERT_TRUE(workspace::grant_path(archive->file_path).has_value());

  const std::string old_id = workspace->record.id;
  EXPECT_EQ(call_text("backup_restore", restore_args(archive->file_path)), R"({"ok":true,"data":true})");
  // Grants are cleared so later tests start without the extra authorised path.
  workspace::clear_grants();
  EXPECT_EQ(read_file(root() / "来自别处.txt"), "elsewhere");

  auto ws = app::current_workspace(*state);
  ASSERT_TRUE(ws.has_value());
  const WorkspaceRecord now = (*ws)->record;
  // The record id changes, but the root path is the open root, and it is the database's active
  // workspace.
  EXPECT_NE(now.id, old_id);
  EXPECT_EQ(now.root_path, root().string());
  auto active = get_active_workspace(db());
  ASSERT_TRUE(active.has_value() && active->has_value());
  EXPECT_EQ(**active, now);

  FileRecord f;
  f.id = new_id();
  f.source_type = "workspace";
  f.workspace_id = now.id;
  f.absolute_path = (root() / "来自别处.txt").string();
  f.file_name = "来自别处.txt";
  QV_ASSERT_OK(insert_file_record(db(), f));
}

TEST_F(Restore, HostileArchivesAreRefusedBeforeAnythingChanges) {
  populate();
  const std::string genuine = make_backup()["filePath"];
  const auto tree = listing();
  const auto rows = dump();
  const Json list = call_ok("backup_list");
  const std::size_t archives = backup_files();

  struct Case {
    std::string mode;
    std::string code;
    std::string message;
  };
  const std::string bad = "DATABASE_CORRUPTED";
  const std::vector<Case> cases = {
      {"dotdot", bad, "备份包含不安全路径。"},
      {"absolute", bad, "备份包含不安全路径。"},
      {"drive", bad, "备份包含不安全路径。"},
      {"nul", bad, "备份包含不安全路径。"},
      {"top_level", bad, "备份包含清单之外的条目。"},
      {"backslash_duplicate", bad, "备份包含重复条目。"},
      {"symlink", bad, "备份不能包含符号链接。"},
      {"many_entries", bad, "备份条目数量超过安全上限。"},
      {"entry_size", bad, "备份中的单个文件超过安全上限。"},
      {"database_size", bad, "备份中的单个文件超过安全上限。"},
      {"folder_sizes", bad, "备份解压后超过 8 GB 安全上限。"},
      {"lying_size", "BACKUP_FAILED", "无法解压备份。"},
      {"bad_crc", "BACKUP_FAILED", "无法解压备份。"},
      {"changed_byte", bad, "备份受管文件校验和不匹配。"},
      {"manifest_mismatch", bad, "备份内容与清单不一致。"},
      {"manifest_dotdot", bad, "备份文件路径越出了受管目录。"},
      {"database_digest", bad, "备份数据库校验和不匹配。"},
      {"schema_22", bad, "备份版本无效或高于当前应用支持的版本。"},
      {"schema_text", bad, "备份版本无效或高于当前应用支持的版本。"},
      {"format_2", bad, "备份版本无效或高于当前应用支持的版本。"},
      {"no_database", bad, "备份缺少数据库或清单。"},
  };
  // Checks one refusal: the exact code and message, and no change to tree, rows, register, backup
  // file count or temporary files.
  auto expect_refused = [&](const fs::path& archive, const std::string& code, const std::string& message) {
    const Json error = call_error("backup_restore", restore_args(archive));
    EXPECT_EQ(error.value("code", ""), code) << error.dump();
    EXPECT_EQ(error.value("message", ""), message) << error.dump();
    EXPECT_EQ(listing(), tree);
    EXPECT_EQ(dump(), rows);
    EXPECT_EQ(call_ok("backup_list"), list);
    EXPECT_EQ(backup_files(), archives);
    EXPECT_TRUE(temp_leftovers().empty());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    expect_refused(hostile(c.mode, genuine), c.code, c.message);
  }

  // Archives built here rather than by the helper: an empty file, random bytes and an oversize
  // file.
  SCOPED_TRACE("made here");
  const fs::path empty = incoming() / "empty.qvbackup";
  write_file(empty, "");
  expect_refused(empty, bad, "备份文件为空。");
  const fs::path junk = incoming() / "junk.qvbackup";
  write_file(junk, testing::noise(5000, 9));
  expect_refused(junk, bad, "备份包格式无效。");
  const fs::path huge = incoming() / "huge.qvbackup";
  write_file(huge, "");
  // 2ull << 30 is 2147483648 bytes; one byte more crosses the 2 GB limit. resize_file extends it
  // without writing data.
  fs::resize_file(huge, (2ull << 30) + 1);
  expect_refused(huge, bad, "备份文件超过 2 GB 安全上限。");
  fs::remove(huge);
  // The file was removed just above, so the path no longer exists.
  expect_refused(incoming() / "missing.qvbackup", "FILE_NOT_FOUND", "所选备份文件不存在。");

  // An archive outside every root and grant is refused before it is opened.
  testing::TempDir outside;
  // A byte-identical copy outside every root and grant, so only its location can cause the
  // refusal.
  fs::copy_file(genuine, outside.path() / "copy.qvbackup");
  expect_refused(outside.path() / "copy.qvbackup", "PATH_NOT_AUTHORIZED", "该路径不在主工作区或已绑定目录中，未执行操作。");

  // The same archive rewritten by another ZIP writer, unchanged in content, restores.
  EXPECT_EQ(call_text("backup_restore", restore_args(hostile("copy", genuine))), R"({"ok":true,"data":true})");
  EXPECT_EQ(listing(), tree);
}

TEST_F(Restore, HooksRunAroundTheSwapOnly) {
  populate();
  auto archive = create_backup(root(), db(), backups(), "manual");
  ASSERT_TRUE(archive.has_value());
  std::vector<std::string> calls;
  // The hooks log before, after and reactivation with the root path, in the order they are called.
  RestoreHooks hooks{[&] { calls.push_back("before"); }, [&] { calls.push_back("after"); },
                     [&](const WorkspaceRecord& r) { calls.push_back("reactivated " + r.root_path); }};

  QV_ASSERT_OK(restore_backup(root(), db(), archive->file_path, hooks));
  // On success the reactivation runs between before and after.
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "reactivated " + root().string(), "after"}));

  calls.clear();
  RestoreOptions failing;
  // Forcing the database copy to fail shows the after hook still runs once before has, while
  // reactivation is skipped.
  failing.copy_database_override = [] { return Status(fail(database_write_error("disk I/O error"))); };
  auto r = restore_backup(root(), db(), archive->file_path, hooks, failing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "DATABASE_WRITE_FAILED");
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "after"}));

  calls.clear();
  write_file(incoming() / "junk.qvbackup", "PK not really");
  // An archive refused while being checked runs no hook at all.
  EXPECT_FALSE(restore_backup(root(), db(), incoming() / "junk.qvbackup", hooks).has_value());
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace qv::storage

namespace qv::storage {
namespace {

// Reads the crafted archive with the low-level ZIP functions instead of the restore command.
TEST_F(Restore, InflationStopsOneByteAfterTheDeclaredSize) {
  populate();
  const std::string genuine = make_backup()["filePath"];
  const fs::path lying = hostile("lying_size", genuine);
  const int fd = ::open(lying.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto dir = read_archive_directory(fd, fs::file_size(lying));
  ASSERT_TRUE(dir.has_value());
  auto entries = read_central_directory(fd, *dir);
  ASSERT_TRUE(entries.has_value());
  int checked = 0;
  for (const auto& e : *entries) {
    // Only the one entry whose declared size is 3 is checked.
    if (e.size != 3) continue;
    auto data = entry_data_offset(fd, *dir, e);
    ASSERT_TRUE(data.has_value());
    const fs::path out = home.path() / "out.bin";
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Sha256 sha;
    // Extraction stops with EBADMSG once the data runs past the declared size.
    EXPECT_EQ(extract_entry(fd, e, *data, out_fd, sha), EBADMSG);
    ::close(out_fd);
    // At most 4 bytes, the declared 3 plus the one that revealed the overrun, reach the output
    // file.
    EXPECT_LE(fs::file_size(out), 4u);
    ++checked;
  }
  ::close(fd);
  EXPECT_EQ(checked, 1);
}

}  // namespace
}  // namespace qv::storage

namespace qv::storage {
namespace {

TEST_F(Restore, ArchivesKeptInAWorkspaceFolderSurviveTheRestore) {
  populate();
  // Backups go to a folder inside the open root, which the restore replaces.
  const auto args = Json{{"backupDirectory", (root() / "备份").string()}, {"backupType", "manual"}}.dump();
  const Json first = call_ok("backup_create", args);
  write_file(root() / "later.txt", "after the first backup");
  const Json second = call_ok("backup_create", args);

  EXPECT_EQ(call_text("backup_restore", restore_args(first["filePath"])), R"({"ok":true,"data":true})");
  // The file written after the first backup is gone, so the first archive's state was restored.
  EXPECT_FALSE(fs::exists(root() / "later.txt"));
  // Neither archive is in the restored items (backups never hold backups), yet both stay.
  for (const Json* r : {&first, &second}) {
    const std::string path = (*r)["filePath"];
    ASSERT_TRUE(fs::exists(path)) << path;
    // Both archives still exist and still match the checksums recorded when they were made.
    EXPECT_EQ(testing::sha256_of(read_file(path)), (*r)["checksum"]);
  }
  // Two manual backups plus the pre_restore safety backup.
  EXPECT_EQ(call_ok("backup_list").size(), 3u);
}

}  // namespace
}  // namespace qv::storage
