/*
 * Checks bind_external_directory, which records an outside folder the user picked as a binding and
 * indexes its entries as external file records. The fixture's bound() reads the stored bindings
 * back from the database, and active_at gives the active record at a path. The cases cover the
 * indexing itself and the refusal of folders that nest with the workspace or with another binding.
 * They also cover bindings whose folder has vanished, paths that are not granted folders, display
 * names, and removal followed by a new binding.
 */
#include <gtest/gtest.h>

#include "storage/bound_directory_store.hpp"
#include "storage/file_record_store.hpp"
#include "workspace/bound_directory_ops.hpp"
#include "workspace/grants.hpp"
#include "workspace/support/fileops_support.hpp"

namespace qv::workspace {
namespace {

using testing::write_file;

class BoundDirectories : public testing::FileOpsTest {
 protected:
  // A failed query is flagged as a test failure and gives an empty list, so callers can still
  // compare sizes.
  std::vector<storage::BoundDirectoryRecord> bound() {
    auto r = storage::list_bound_directories(*ws->database);
    EXPECT_TRUE(r);
    return r ? *r : std::vector<storage::BoundDirectoryRecord>{};
  }
};

TEST_F(BoundDirectories, BindingRecordsEveryEntryAsExternal) {
  write_file(outside / "Shared" / "a.pdf", "a");
  write_file(outside / "Shared" / "sub" / "b.docx", "b");
  // A "~$" owner file; the check at the end shows it is not indexed.
  write_file(outside / "Shared" / "~$b.docx", "owner");
  auto r = bind_external_directory(*ws, outside / "Shared");
  ASSERT_TRUE(r) << r.error().code << " " << r.error().message;
  EXPECT_EQ(r->display_name, "Shared");
  EXPECT_EQ(r->root_path, (outside / "Shared").string());
  EXPECT_TRUE(r->is_available);
  EXPECT_EQ(r->last_scanned_at, std::nullopt);  // as read before the indexing
  ASSERT_EQ(bound().size(), 1u);
  // The stored row, read after the indexing, carries the scan stamp that the indexing set.
  EXPECT_TRUE(bound()[0].last_scanned_at);
  // Folders get records as well as files; each record carries the binding's id and no owner.
  for (const char* rel : {"a.pdf", "sub", "sub/b.docx"}) {
    auto rec = active_at(outside / "Shared" / rel);
    ASSERT_TRUE(rec) << rel;
    EXPECT_EQ(rec->source_type, "external");
    EXPECT_EQ(rec->bound_directory_id, r->id);
    EXPECT_EQ(rec->owner_type, "none");
  }
  EXPECT_FALSE(active_at(outside / "Shared" / "~$b.docx"));
}

TEST_F(BoundDirectories, NestingIsRefusedBothWays) {
  fs::create_directories(outside / "Lessons" / "Term 1" / "Week 1");
  ASSERT_TRUE(bind_external_directory(*ws, outside / "Lessons" / "Term 1"));
  // With the grant in place, the refusals below can only come from the nesting check.
  ASSERT_TRUE(grant_path(dir));  // everything below the test folder may be picked
  // The list holds the workspace root and a folder inside it, the test folder that holds both, the
  // bound folder, a folder inside it, and both of its parents.
  for (const fs::path& p : {root(), root() / "教学", dir.path(), outside / "Lessons" / "Term 1",
                            outside / "Lessons" / "Term 1" / "Week 1", outside / "Lessons", outside}) {
    auto r = bind_external_directory(*ws, p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().code, "PATH_NOT_AUTHORIZED") << p;
    EXPECT_EQ(r.error().message, "外部目录不能与主工作区或其他绑定目录相互嵌套。") << p;
  }
  EXPECT_EQ(bound().size(), 1u);
  // Revoking the grant keeps it from reaching later tests.
  revoke_grant(dir);
}

TEST_F(BoundDirectories, AnUnreachableBindingDoesNotBlock) {
  fs::create_directories(outside / "Old" / "inner");
  ASSERT_TRUE(bind_external_directory(*ws, outside / "Old"));
  // After the rename, the stored root of the binding no longer exists.
  fs::rename(outside / "Old", outside / "Moved");
  // The folder that held the vanished binding may be bound now.
  EXPECT_TRUE(bind_external_directory(*ws, outside));
}

TEST_F(BoundDirectories, OnlyExistingFoldersTheUserPicked) {
  write_file(outside / "file.txt", "x");
  auto file = bind_external_directory(*ws, outside / "file.txt");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "只能绑定真实存在的文件夹。");
  auto missing = bind_external_directory(*ws, outside / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "FILE_NOT_FOUND");
  // This folder exists, but it was never granted.
  fs::create_directories(dir / "not-picked");
  auto ungranted = bind_external_directory(*ws, dir / "not-picked");
  ASSERT_FALSE(ungranted);
  EXPECT_EQ(ungranted.error().code, "PATH_NOT_AUTHORIZED");
  EXPECT_EQ(ungranted.error().message, "该路径不在主工作区或已绑定目录中，未执行操作。");
  EXPECT_TRUE(bound().empty());
}

TEST_F(BoundDirectories, DisplayNames) {
  fs::create_directories(outside / " Leading space");
  fs::create_directories(outside / "   ");
  auto spaced = bind_external_directory(*ws, outside / " Leading space");
  ASSERT_TRUE(spaced);
  // The leading space is kept as the name.
  EXPECT_EQ(spaced->display_name, " Leading space");
  auto blank = bind_external_directory(*ws, outside / "   ");
  ASSERT_TRUE(blank);
  // A name made only of blanks falls back to the fixed default name.
  EXPECT_EQ(blank->display_name, "外部目录");
}

TEST_F(BoundDirectories, RemovalDropsTheRecordsAndKeepsTheFiles) {
  write_file(outside / "Shared" / "a.pdf", "a");
  auto r = bind_external_directory(*ws, outside / "Shared");
  ASSERT_TRUE(r);
  // The binding is dropped straight through the storage layer.
  ASSERT_TRUE(storage::remove_bound_directory(*ws->database, r->id));
  EXPECT_TRUE(bound().empty());
  EXPECT_FALSE(active_at(outside / "Shared" / "a.pdf"));
  EXPECT_TRUE(fs::exists(outside / "Shared" / "a.pdf"));
  // Bound again, the folder is indexed anew.
  auto again = bind_external_directory(*ws, outside / "Shared");
  ASSERT_TRUE(again);
  // Binding the folder again creates a new binding with a new id.
  EXPECT_NE(again->id, r->id);
  EXPECT_TRUE(active_at(outside / "Shared" / "a.pdf"));
}

}  // namespace
}  // namespace qv::workspace
