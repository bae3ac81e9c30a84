/*
 * Tests move_to_recycle and restore_from_recycle on a workspace fixture: deleting moves the item
 * into its own bundle folder under the recycle folder and marks its record trashed with a JSON
 * snapshot of the old record, and restoring brings that same record back under the chosen conflict
 * policy. Database failures are injected with temporary triggers, and open_rows counts journal
 * rows not yet finished so each test can check nothing is left half-done. Files of bound
 * directories stay where they are, and only their record goes to the bin.
 */
#include <gtest/gtest.h>

#include "storage/bound_directory_store.hpp"
#include "storage/file_record_store.hpp"
#include "storage/journal_store.hpp"
#include "storage/recycle_store.hpp"
#include "workspace/file_record_json.hpp"
#include "workspace/file_records.hpp"
#include "workspace/recycle.hpp"
#include "workspace/support/workspace_fixture.hpp"

namespace qv::workspace {
namespace {

using testing::read_file;
using testing::tree_listing;
using testing::write_file;

class Recycle : public testing::WorkspaceTest {
 protected:
  // Writes the file and then records it; EXPECT rather than ASSERT because the helper has to
  // return a value.
  FileRecord add(const fs::path& path, std::string_view content, std::string_view owner = "none",
                 std::optional<std::string> owner_id = std::nullopt) {
    write_file(path, content);
    auto r = upsert_file_record(*ws, path, std::nullopt, owner, owner_id);
    EXPECT_TRUE(r) << r.error().message;
    return *r;
  }
  FileRecord record(const std::string& id) {
    auto r = storage::get_file_record(*ws->database, id);
    EXPECT_TRUE(r && *r);
    return **r;
  }
  // Number of journal rows that are still incomplete.
  std::size_t open_rows() {
    auto rows = storage::list_incomplete_file_operations(*ws->database);
    EXPECT_TRUE(rows);
    return rows->size();
  }
};

TEST_F(Recycle, DeleteMovesTheItemIntoItsBundleAndTrashesTheRecord) {
  const fs::path plan = root() / "教学" / "plan.docx";
  const FileRecord before = add(plan, "lesson plan", "task", "t-1");
  auto entry = move_to_recycle(*ws, before.id);
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_FALSE(fs::exists(plan));
  EXPECT_EQ(entry->item_type, "file");
  EXPECT_EQ(entry->item_id, before.id);
  EXPECT_EQ(entry->display_name, "plan.docx");
  EXPECT_EQ(entry->original_path, plan.string());
  // Each entry gets a bundle folder named by its bundle_id, holding the item under its own name.
  const fs::path in_bundle = root() / ".quorvane" / "recycle" / entry->bundle_id / "plan.docx";
  EXPECT_EQ(entry->recycle_path, in_bundle.string());
  EXPECT_EQ(read_file(in_bundle), "lesson plan");
  // 11 is the byte length of "lesson plan".
  EXPECT_EQ(entry->size_bytes, 11);
  // The snapshot equals the record as it was before deletion, which is what restore rebuilds from.
  auto meta = parse_file_record(entry->metadata_json);
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, before);

  // The trashed record points into the bundle, loses its relative path and workspace id, and keeps
  // its owner.
  const FileRecord trashed = record(before.id);
  EXPECT_EQ(trashed.status, "trashed");
  EXPECT_EQ(trashed.source_type, "recycle");
  EXPECT_EQ(trashed.absolute_path, in_bundle.string());
  EXPECT_EQ(trashed.relative_path, std::nullopt);
  EXPECT_EQ(trashed.workspace_id, std::nullopt);
  EXPECT_EQ(trashed.owner_type, "task");
  EXPECT_EQ(open_rows(), 0u);
  // Only the bundle remains besides the item: no temporary or set-aside copy anywhere.
  EXPECT_EQ(tree_listing(root() / ".quorvane" / "recycle"),
            (std::vector<std::string>{entry->bundle_id + "/", entry->bundle_id + "/plan.docx"}));
  EXPECT_EQ(tree_listing(root() / "教学"), std::vector<std::string>{});

  // Only an active record can be deleted.
  auto again = move_to_recycle(*ws, before.id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "文件当前不是可操作状态。");
  // An unknown id fails with a different message from a record that is not active.
  auto unknown = move_to_recycle(*ws, "no-such-id");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "文件记录不存在。");
}

TEST_F(Recycle, RestoreRoundTripKeepsIdentityAndFollowsThePolicy) {
  const fs::path plan = root() / "教学" / "plan.docx";
  const FileRecord before = add(plan, "v1", "task", "t-1");
  auto first = move_to_recycle(*ws, before.id);
  ASSERT_TRUE(first);
  // Cancel is enough here because the original path is free again.
  auto restored = restore_from_recycle(*ws, first->id, ConflictPolicy::Cancel);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(read_file(plan), "v1");
  EXPECT_EQ(restored->id, before.id);
  EXPECT_EQ(restored->owner_type, "task");
  EXPECT_EQ(restored->owner_id, "t-1");
  EXPECT_EQ(restored->created_at, before.created_at);
  EXPECT_EQ(restored->status, "active");
  EXPECT_EQ(record(before.id), *restored);
  // A restored entry is used up, so restoring it again finds no bin entry.
  auto twice = restore_from_recycle(*ws, first->id, ConflictPolicy::Cancel);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code, "FILE_NOT_FOUND");
  EXPECT_EQ(twice.error().message, "回收站记录不存在。");

  // The name is taken meanwhile.
  auto second = move_to_recycle(*ws, before.id);
  ASSERT_TRUE(second);
  write_file(plan, "newer");
  // Under Cancel the conflict leaves the item in its bundle; AutoRename then restores beside the
  // newer file.
  auto cancelled = restore_from_recycle(*ws, second->id, ConflictPolicy::Cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, "TARGET_CONFLICT");
  EXPECT_TRUE(fs::exists(second->recycle_path));
  auto renamed = restore_from_recycle(*ws, second->id, ConflictPolicy::AutoRename);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->file_name, "plan - 副本.docx");
  EXPECT_EQ(read_file(root() / "教学" / "plan - 副本.docx"), "v1");
  EXPECT_EQ(read_file(plan), "newer");
  EXPECT_EQ(open_rows(), 0u);
}

// The folder holds an owner file, a .tmp file, a symlink to a folder outside the workspace and a
// relative symlink.
TEST_F(Recycle, FoldersTravelWithTheirLinksAndTransientFiles) {
  const fs::path unit = root() / "教学" / "Unit 3";
  write_file(unit / "plan.docx", "p");
  write_file(unit / "~$plan.docx", "owner");
  write_file(unit / "sub" / "draft.tmp", "t");
  write_file(dir / "outside" / "keep.txt", "keep");
  fs::create_directory_symlink(dir / "outside", unit / "door");
  fs::create_symlink("plan.docx", unit / "alias");
  const auto listing = tree_listing(unit);
  auto folder = upsert_file_record(*ws, unit, std::nullopt, "none", std::nullopt);
  ASSERT_TRUE(folder);

  auto entry = move_to_recycle(*ws, folder->id);
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_EQ(tree_listing(entry->recycle_path), listing);
  // The file behind the outside link survives both delete and restore, and the restored link keeps
  // its target.
  EXPECT_EQ(read_file(dir / "outside" / "keep.txt"), "keep");  // never deleted through the link

  ASSERT_TRUE(restore_from_recycle(*ws, entry->id, ConflictPolicy::Cancel));
  EXPECT_EQ(tree_listing(unit), listing);
  EXPECT_EQ(fs::read_symlink(unit / "door"), dir / "outside");
  EXPECT_EQ(read_file(dir / "outside" / "keep.txt"), "keep");
}

TEST_F(Recycle, WhatCannotGoToTheRecycleBin) {
  // The workspace root and its data folder can be recorded but neither can be deleted.
  auto root_record = upsert_file_record(*ws, root(), std::nullopt, "none", std::nullopt);
  ASSERT_TRUE(root_record);
  auto r = move_to_recycle(*ws, root_record->id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "PATH_NOT_AUTHORIZED");
  EXPECT_TRUE(fs::exists(root() / ".quorvane" / "app.db"));

  auto data = upsert_file_record(*ws, root() / ".quorvane", std::nullopt, "none", std::nullopt);
  ASSERT_TRUE(data);
  EXPECT_FALSE(move_to_recycle(*ws, data->id));

  // A record whose path has meanwhile become a link out of the workspace is not followed.
  const fs::path moved = root() / "教学" / "gone";
  const FileRecord rec = add(moved / "a.txt", "a");
  auto folder = upsert_file_record(*ws, moved, std::nullopt, "none", std::nullopt);
  ASSERT_TRUE(folder);
  fs::remove_all(moved);
  write_file(dir / "elsewhere" / "a.txt", "precious");
  fs::create_directory_symlink(dir / "elsewhere", moved);
  auto through_link = move_to_recycle(*ws, rec.id);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(read_file(dir / "elsewhere" / "a.txt"), "precious");
  // The refusal writes no lasting journal row.
  EXPECT_EQ(open_rows(), 0u);
}

TEST_F(Recycle, ADatabaseFailureMovesTheItemBack) {
  const fs::path plan = root() / "教学" / "plan.docx";
  const FileRecord before = add(plan, "content");
  {
    auto c = ws->database->lock();
    ASSERT_TRUE(c);
    // The trigger aborts every insert of a bin entry, so the file move succeeds and the database
    // step then fails.
    ASSERT_TRUE(c->exec("CREATE TEMP TRIGGER refuse_entries BEFORE INSERT ON recycle_bin_entries "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  auto r = move_to_recycle(*ws, before.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "DATABASE_WRITE_FAILED");
  EXPECT_EQ(read_file(plan), "content");
  EXPECT_EQ(record(before.id).status, "active");
  // The row stays incomplete in state database_failed while the file is back at its original path.
  auto rows = storage::list_incomplete_file_operations(*ws->database);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].state, "database_failed");
  EXPECT_EQ(tree_listing(root() / "教学"), std::vector<std::string>{"plan.docx"});
}

TEST_F(Recycle, BoundDirectoryFilesOnlyLoseTheirRecord) {
  write_file(dir / "Shared" / "x.pdf", "pdf");
  auto bound = storage::insert_bound_directory(*ws->database, (dir / "Shared").string(), "Shared");
  ASSERT_TRUE(bound);
  // Indexing gives the file an external record whose relative path is measured from the bound
  // directory.
  ASSERT_TRUE(index_directory_tree(*ws, dir / "Shared", *bound));
  auto rec = storage::find_active_file_record_by_path(*ws->database, (dir / "Shared" / "x.pdf").string());
  ASSERT_TRUE(rec && *rec);
  EXPECT_EQ((*rec)->source_type, "external");
  EXPECT_EQ((*rec)->relative_path, "x.pdf");
  EXPECT_EQ((*rec)->bound_directory_id, bound->id);

  auto entry = move_to_recycle(*ws, (*rec)->id);
  ASSERT_TRUE(entry);
  // Deleting an external file keeps it on disk and clears both the entry's recycle path and the
  // record's absolute path.
  EXPECT_EQ(entry->recycle_path, "");
  EXPECT_TRUE(fs::exists(dir / "Shared" / "x.pdf"));
  EXPECT_EQ(record((*rec)->id).absolute_path, "");
  EXPECT_EQ(open_rows(), 0u);

  write_file(dir / "Shared" / "x.pdf", "pdf, edited");
  auto restored = restore_from_recycle(*ws, entry->id, ConflictPolicy::Cancel);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->id, (*rec)->id);
  // Restore reads the file as it is now: 11 is the byte length of "pdf, edited".
  EXPECT_EQ(restored->size_bytes, 11);

  auto again = move_to_recycle(*ws, (*rec)->id);
  ASSERT_TRUE(again);
  // With the external file gone, restore fails and asks for the source file to be restored first.
  fs::remove(dir / "Shared" / "x.pdf");
  auto gone = restore_from_recycle(*ws, again->id, ConflictPolicy::Cancel);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "外部源文件已不存在，请先恢复源文件后重试。");
}

TEST_F(Recycle, EntriesOfTeachingRecordsAreNotFiles) {
  {
    auto c = ws->database->lock();
    ASSERT_TRUE(c);
    // An entry whose item_type is task has metadata that is not a file record.
    ASSERT_TRUE(c->run("INSERT INTO recycle_bin_entries(id, bundle_id, item_type, item_id, display_name, "
                       "original_path, recycle_path, deleted_at, metadata_json) "
                       "VALUES('e-task','b','task','t','任务','','','2026-01-01T00:00:00.000Z','{\"title\":\"x\"}')"));
  }
  auto r = restore_from_recycle(*ws, "e-task", ConflictPolicy::Cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "DATABASE_CORRUPTED");
  // Restoring it as a file is refused as corrupted metadata.
  EXPECT_EQ(r.error().message, "回收记录元数据损坏。");
}

TEST_F(Recycle, RestoringIntoAVanishedFolderLeavesTheItemInTheBin) {
  const FileRecord rec = add(root() / "教学" / "old" / "a.txt", "a");
  auto entry = move_to_recycle(*ws, rec.id);
  ASSERT_TRUE(entry);
  fs::remove_all(root() / "教学" / "old");
  // Even AutoRename does not recreate the missing parent folder; the item stays in the bin.
  auto r = restore_from_recycle(*ws, entry->id, ConflictPolicy::AutoRename);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "FILE_NOT_FOUND");
  EXPECT_EQ(read_file(entry->recycle_path), "a");
}

}  // namespace
}  // namespace qv::workspace
