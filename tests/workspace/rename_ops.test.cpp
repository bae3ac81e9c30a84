/*
 * Tests renaming a recorded item in place, and pointing a missing or offline record at a file the
 * user picked. Each test creates files through the fixture's add, which writes a file and records
 * it. It then calls rename_managed_file or relocate_record and checks the disk listing, the stored
 * record and the file_operations journal. Failures are forced in two ways: a FaultFileSystem seam
 * that fails a chosen call, and temporary triggers installed by refuse and dropped by allow. The
 * Relocate fixture adds lost, which leaves a record whose file is gone and whose status is
 * missing.
 */
#include <gtest/gtest.h>

#include "storage/bound_directory_store.hpp"
#include "storage/file_record_store.hpp"
#include "workspace/file_records.hpp"
#include "workspace/rename_ops.hpp"
#include "workspace/support/fileops_support.hpp"

namespace qv::workspace {
namespace {

using testing::FaultFileSystem;
using testing::read_file;
using testing::tree_listing;
using testing::write_file;

class RenameOps : public testing::FileOpsTest {
 protected:
  // Most items are placed in this folder under the root, so relative paths in the assertions begin
  // with its name.
  fs::path teaching() const { return root() / "教学"; }
  // Scans the whole journal in started_at order and keeps the last rename row it meets, so the
  // result is the latest rename. When there is none, it returns a default-constructed row with
  // empty fields.
  testing::JournalRow last_rename() {
    testing::JournalRow found;
    for (auto& row : journal())
      if (row.type == "rename") found = row;
    return found;
  }
};

// A rename keeps the record id, owner and created_at, changes only the name fields, and leaves
// exactly one completed rename row. The upper-case DOCX suffix is accepted, so a change of case
// alone does not count as an extension change.
TEST_F(RenameOps, TheItemTakesItsNewNameAndKeepsItsIdentity) {
  const FileRecord before = add(teaching() / "plan.docx", "plan", "task", std::string("t-1"));
  auto r = rename_managed_file(*ws, before.id, "教案.DOCX", ConflictPolicy::Cancel);
  ASSERT_TRUE(r) << r.error().code << " " << r.error().message;
  EXPECT_EQ(tree_listing(teaching()), std::vector<std::string>{"教案.DOCX"});
  EXPECT_EQ(r->id, before.id);
  EXPECT_EQ(r->owner_type, "task");
  EXPECT_EQ(r->owner_id, "t-1");
  EXPECT_EQ(r->created_at, before.created_at);
  EXPECT_EQ(r->file_name, "教案.DOCX");
  EXPECT_EQ(r->relative_path, "教学/教案.DOCX");
  const auto rows = journal();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, "rename");
  EXPECT_EQ(rows[0].state, "completed");
}

// Changing what follows the last dot is refused with FILE_UNSUPPORTED. This covers dropping it
// ("plan"), replacing it, and adding one to a dotless folder ("Unit 3" to "Unit 3.1"). A folder
// with a dot counts too: "2024.09" to "2024.10" is refused. A dotless folder can still take
// another dotless name.
TEST_F(RenameOps, TheExtensionNeverChanges) {
  const FileRecord plan = add(teaching() / "plan.docx", "plan");
  fs::create_directories(teaching() / "Unit 3");
  fs::create_directories(teaching() / "2024.09");
  auto unit = upsert_file_record(*ws, teaching() / "Unit 3", std::nullopt, "none", std::nullopt);
  auto term = upsert_file_record(*ws, teaching() / "2024.09", std::nullopt, "none", std::nullopt);
  ASSERT_TRUE(unit && term);
  // Each pair is a record id and a new name, and all four must fail with the same code and
  // message.
  for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
           {plan.id, "plan.pdf"}, {plan.id, "plan"}, {unit->id, "Unit 3.1"}, {term->id, "2024.10"}}) {
    auto r = rename_managed_file(*ws, id, name, ConflictPolicy::Cancel);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().code, "FILE_UNSUPPORTED") << name;
    EXPECT_EQ(r.error().message, "重命名默认保护文件扩展名，未执行更改。");
  }
  EXPECT_TRUE(rename_managed_file(*ws, unit->id, "Unit 4", ConflictPolicy::Cancel));
  EXPECT_EQ(tree_listing(teaching()), (std::vector<std::string>{"2024.09/", "Unit 4/", "plan.docx"}));
  // The refusals wrote nothing, so the only journal row is the Unit 4 rename.
  EXPECT_EQ(journal().size(), 1u);
}

// Name checks and lookups fail before anything is journalled. Empty, blank and dot names, and
// names with a slash or colon, give PATH_NOT_AUTHORIZED. An unknown id and a record whose file was
// deleted give FILE_NOT_FOUND.
TEST_F(RenameOps, RefusalsBeforeAnythingChanges) {
  const FileRecord plan = add(teaching() / "plan.docx", "plan");
  for (const char* bad : {"", "  ", ".", "..", "a/b.docx", "a:b.docx"}) {
    auto r = rename_managed_file(*ws, plan.id, bad, ConflictPolicy::Cancel);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, "PATH_NOT_AUTHORIZED") << bad;
  }
  auto unknown = rename_managed_file(*ws, "no-such-id", "x.docx", ConflictPolicy::Cancel);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "FILE_NOT_FOUND");
  // The record stays in the database while its file is deleted, so the id is known but the item on
  // disk is not.
  fs::remove(teaching() / "plan.docx");
  auto gone = rename_managed_file(*ws, plan.id, "x.docx", ConflictPolicy::Cancel);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "FILE_NOT_FOUND");
  EXPECT_TRUE(journal().empty());
}

// Cancel refuses an occupied name. AutoRename picks a free one by inserting a suffix before the
// extension. Replace sends the occupying sibling to the trash, with one recycle entry, while the
// renamed item takes its name.
TEST_F(RenameOps, ConflictPolicies) {
  const FileRecord a = add(teaching() / "a.docx", "a");
  const FileRecord b = add(teaching() / "b.docx", "b");
  auto cancelled = rename_managed_file(*ws, a.id, "b.docx", ConflictPolicy::Cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, "TARGET_CONFLICT");
  auto renamed = rename_managed_file(*ws, a.id, "b.docx", ConflictPolicy::AutoRename);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->file_name, "b - 副本.docx");
  // Its own name: "replace" would recycle the item itself, so it is refused.
  auto self = rename_managed_file(*ws, b.id, "b.docx", ConflictPolicy::Replace);
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().code, "TARGET_CONFLICT");
  // After the AutoRename above, a's file carries the suffixed name; replacing b.docx with it
  // leaves b.docx holding a's content "a".
  auto over = rename_managed_file(*ws, a.id, "b.docx", ConflictPolicy::Replace);
  ASSERT_TRUE(over);
  EXPECT_EQ(read_file(teaching() / "b.docx"), "a");
  EXPECT_EQ(record(b.id).status, "trashed");
  EXPECT_EQ(recycle_entries(), 1u);
}

// Three failure points of a Replace rename each leave both items as they were. They are the disk
// rename, the journal insert, and the record update that follows a successful disk rename.
TEST_F(RenameOps, FailuresPutTheReplacedSiblingBack) {
  const FileRecord a = add(teaching() / "a.docx", "a");
  const FileRecord b = add(teaching() / "b.docx", "b");
  const fs::path from = teaching() / "a.docx";

  {  // The rename on disk fails.
    FaultFileSystem faults;
    // Only seam renames whose source is a.docx fail, with EACCES, which surfaces as a retryable
    // PERMISSION_DENIED; every other seam call passes through.
    faults.fail_when = [&](const testing::SeamCall& call) {
      return call.op == "rename" && call.path && *call.path == from ? EACCES : 0;
    };
    // The seam is installed only for this block, so the checks after it run on the real file
    // system.
    ScopedFileSystem seam(faults);
    auto r = rename_managed_file(*ws, a.id, "b.docx", ConflictPolicy::Replace);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "PERMISSION_DENIED");
    EXPECT_EQ(r.error().message, "真实文件重命名失败，数据库保持原状态。");
    EXPECT_TRUE(r.error().retryable);
  }
  // b.docx still holds "b" and its record is active, while the journal row for this attempt ends
  // in the failed state.
  EXPECT_EQ(read_file(teaching() / "b.docx"), "b");
  EXPECT_EQ(record(b.id).status, "active");
  EXPECT_EQ(last_rename().state, "failed");

  // The journal row cannot be written.
  refuse("no_rename_rows", "INSERT ON file_operations WHEN NEW.operation_type = 'rename'");
  auto unjournalled = rename_managed_file(*ws, a.id, "b.docx", ConflictPolicy::Replace);
  ASSERT_FALSE(unjournalled);
  EXPECT_EQ(unjournalled.error().code, "DATABASE_WRITE_FAILED");
  EXPECT_EQ(read_file(teaching() / "b.docx"), "b");
  EXPECT_EQ(record(b.id).status, "active");
  allow("no_rename_rows");

  // The record cannot follow: the item takes its old name back.
  refuse("no_record", "UPDATE OF absolute_path ON file_records WHEN OLD.id = '" + a.id + "'");
  auto unrecorded = rename_managed_file(*ws, a.id, "b.docx", ConflictPolicy::Replace);
  ASSERT_FALSE(unrecorded);
  EXPECT_EQ(unrecorded.error().code, "DATABASE_WRITE_FAILED");
  EXPECT_EQ(read_file(teaching() / "a.docx"), "a");
  EXPECT_EQ(read_file(teaching() / "b.docx"), "b");
  EXPECT_EQ(record(a.id).absolute_path, from.string());
  EXPECT_EQ(record(b.id).status, "active");
  EXPECT_EQ(last_rename().state, "database_failed");
  EXPECT_EQ(recycle_entries(), 0u);
}

// A folder inside the workspace data folder cannot be renamed even when it has a record, and the
// refusal leaves it on disk.
TEST_F(RenameOps, RootsAndTheDataFolderKeepTheirNames) {
  auto data = upsert_file_record(*ws, root() / ".quorvane" / "logs", std::nullopt, "none", std::nullopt);
  ASSERT_TRUE(data);
  auto r = rename_managed_file(*ws, data->id, "journal", ConflictPolicy::Cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "PATH_NOT_AUTHORIZED");
  EXPECT_TRUE(fs::is_directory(root() / ".quorvane" / "logs"));
}

class Relocate : public RenameOps {
 protected:
  // Writes and records a file with the given owner type and owner t-1, deletes it, and marks the
  // record missing through the store. It returns the record re-read from the database, so the
  // status shows the change.
  FileRecord lost(const fs::path& path, std::string_view owner = "task") {
    const FileRecord r = add(path, "x", owner, std::string("t-1"));
    fs::remove(path);
    EXPECT_TRUE(storage::set_file_record_status(*ws->database, r.id, "missing"));
    return record(r.id);
  }
};

// Relocating keeps id and owner, makes the record active at the new path, and accepts a change of
// case in the extension. Nothing on disk changes, so no journal row is written. The record is
// active after the first call, so a second call is refused.
TEST_F(Relocate, AMissingRecordPointsAtItsReplacement) {
  const FileRecord before = lost(teaching() / "plan.docx");
  write_file(root() / "资源" / "found.DOCX", "found");
  auto r = relocate_record(*ws, before.id, root() / "资源" / "found.DOCX");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->id, before.id);
  EXPECT_EQ(r->status, "active");
  EXPECT_EQ(r->owner_type, "task");
  EXPECT_EQ(r->owner_id, "t-1");
  EXPECT_EQ(r->absolute_path, (root() / "资源" / "found.DOCX").string());
  EXPECT_TRUE(journal().empty());  // nothing on disk changed

  auto again = relocate_record(*ws, before.id, root() / "资源" / "found.DOCX");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "只有失效或离线文件可以重新定位。");
}

// Each case fails with its own code and message, and the record stays missing. The cases cover an
// unknown id, another extension, a folder for a file record, a nonexistent path, and two paths
// outside the roots.
TEST_F(Relocate, Refusals) {
  const FileRecord doc = lost(teaching() / "plan.docx");
  write_file(teaching() / "other.pdf", "pdf");
  fs::create_directories(teaching() / "folder");
  write_file(dir / "elsewhere" / "x.docx", "x");
  write_file(outside / "granted.docx", "g");
  struct Case {
    std::string id;
    fs::path path;
    const char* code;
    const char* message;
  };
  // dir/elsewhere is neither granted nor in a root, while outside is granted by the fixture's
  // SetUp; the two get different messages.
  for (const auto& c : std::vector<Case>{
           {"nope", teaching() / "other.pdf", "FILE_NOT_FOUND", "需要重新定位的平台记录不存在。"},
           {doc.id, teaching() / "other.pdf", "INVALID_ARGUMENT", "所选文件扩展名与原文件不一致，请选择正确文件。"},
           {doc.id, teaching() / "folder", "INVALID_ARGUMENT", "所选位置与原记录类型不一致。"},
           {doc.id, teaching() / "absent.docx", "FILE_NOT_FOUND", "路径不存在、不可访问或未获得授权。"},
           {doc.id, dir / "elsewhere" / "x.docx", "PATH_NOT_AUTHORIZED", "该路径不在主工作区或已绑定目录中，未执行操作。"},
           // Granted but in no root: it could not be recorded.
           {doc.id, outside / "granted.docx", "PATH_NOT_AUTHORIZED", "文件不在已授权目录中，未建立记录。"},
       }) {
    auto r = relocate_record(*ws, c.id, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().code, c.code) << c.path;
    EXPECT_EQ(r.error().message, c.message) << c.path;
  }
  EXPECT_EQ(record(doc.id).status, "missing");
}

// An active record already on the chosen file blocks relocation when it has an owner, and that
// record stays active. An unowned one is deleted instead, so the lookup by its id succeeds with an
// empty optional.
TEST_F(Relocate, AnUnownedRecordOnTheReplacementGivesWayAnOwnedOneDoesNot) {
  const FileRecord doc = lost(teaching() / "plan.docx");
  const FileRecord unowned = add(teaching() / "free.docx", "free");
  const FileRecord owned = add(teaching() / "owned.docx", "owned", "task", std::string("t-2"));
  auto dup = relocate_record(*ws, doc.id, teaching() / "owned.docx");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().code, "DUPLICATE_FILE_RECORD");
  EXPECT_EQ(record(owned.id).status, "active");

  auto r = relocate_record(*ws, doc.id, teaching() / "free.docx");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, doc.id);
  auto gone = storage::get_file_record(*ws->database, unowned.id);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

// A file under a bound directory outside the root makes the record external and gives it that
// directory's id, though the record began inside the root. The status is set to offline
// beforehand, the other state relocation accepts.
TEST_F(Relocate, AnOfflineRecordFindsItsFolderAgainInABoundDirectory) {
  write_file(outside / "Shared" / "a.pdf", "a");
  auto bound = storage::insert_bound_directory(*ws->database, (outside / "Shared").string(), "Shared");
  ASSERT_TRUE(bound);
  const FileRecord doc = lost(teaching() / "a.pdf");
  ASSERT_TRUE(storage::set_file_record_status(*ws->database, doc.id, "offline"));
  auto r = relocate_record(*ws, doc.id, outside / "Shared" / "a.pdf");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->source_type, "external");
  EXPECT_EQ(r->bound_directory_id, bound->id);
}

}  // namespace
}  // namespace qv::workspace
