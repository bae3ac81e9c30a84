/*
 * Tests the workspace register kept in the workspace database. The first activation of a root path
 * creates a row with a lowercase version-4 UUID, equal creation and update stamps, the active flag
 * and the "ready" migration state. Activating the same path again keeps that row and moves only
 * its update stamp. Root paths compare as exact text, so a path with different letter case adds a
 * second row and takes the active flag from the first. The error tests reshape the table or add
 * triggers through a locked connection to force a failed read, a missing active row and a
 * rolled-back activation; the last tests open the database below a root's hidden data folder and
 * share it through an OpenWorkspace handle.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "storage/open_workspace.hpp"
#include "storage/support/storage_fixture.hpp"
#include "storage/workspace_store.hpp"

namespace qv::storage {
namespace {

using testing::count_rows;

// The storage fixture supplies the `db` handle and the `lock()` connection that the tests below
// use.
class WorkspaceStoreTest : public testing::StorageTest {};

// A short pause between two activations, so that the later activation's updated_at can compare
// strictly greater.
void wait_a_millisecond() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }

TEST_F(WorkspaceStoreTest, FirstActivationRegistersTheRoot) {
  // Before any activation, the read succeeds with an empty optional rather than returning an
  // error.
  auto none = get_active_workspace(*db);
  QV_ASSERT_OK(none);
  EXPECT_FALSE(none->has_value());

  auto w = activate_workspace(*db, "/home/t/Quorvane Work");
  QV_ASSERT_OK(w);
  // The id must have the version-4 UUID shape: the third group starts with 4 and the fourth with
  // 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(w->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(w->root_path, "/home/t/Quorvane Work");
  // A newly inserted row carries equal creation and update stamps.
  EXPECT_EQ(w->created_at, w->updated_at);
  EXPECT_TRUE(w->is_active);
  EXPECT_EQ(w->migration_state, "ready");
  // The record that activation returns compares equal to a fresh read of the active row.
  EXPECT_EQ(get_active_workspace(*db).value(), *w);

  std::string out;
  // The JSON form uses camelCase keys in the fixed order id, rootPath, createdAt, updatedAt,
  // isActive, migrationState, and writes isActive as a bare boolean.
  write_workspace_record(out, *w);
  EXPECT_EQ(out, "{\"id\":\"" + w->id + "\",\"rootPath\":\"/home/t/Quorvane Work\",\"createdAt\":\"" + w->created_at +
                     "\",\"updatedAt\":\"" + w->updated_at + "\",\"isActive\":true,\"migrationState\":\"ready\"}");
}

TEST_F(WorkspaceStoreTest, ReactivationKeepsIdAndCreationTime) {
  auto first = activate_workspace(*db, "/w");
  QV_ASSERT_OK(first);
  wait_a_millisecond();
  auto again = activate_workspace(*db, "/w");
  QV_ASSERT_OK(again);
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->created_at, first->created_at);
  EXPECT_GT(again->updated_at, first->updated_at);
  auto c = lock();
  // Reactivation updates the existing row instead of inserting a new one, so exactly one row
  // remains.
  EXPECT_EQ(count_rows(c, "SELECT count(*) FROM workspaces"), 1);
}

TEST_F(WorkspaceStoreTest, AnotherRootTextMakesASecondRowTheActiveOne) {
  auto first = activate_workspace(*db, "/srv/Lessons");
  QV_ASSERT_OK(first);
  // Letter case counts: this is another root text.
  auto second = activate_workspace(*db, "/srv/lessons");
  QV_ASSERT_OK(second);
  // The path with different case gets its own id and takes the active flag.
  EXPECT_NE(second->id, first->id);
  EXPECT_TRUE(second->is_active);
  {
    auto c = lock();
    EXPECT_EQ(count_rows(c, "SELECT count(*) FROM workspaces"), 2);
    // The new row taking the flag clears it on the earlier row, which leaves one active row.
    EXPECT_EQ(count_rows(c, "SELECT count(*) FROM workspaces WHERE root_path='/srv/Lessons' AND is_active=0"), 1);
  }
  // Back to the first: the rows swap their flags.
  auto back = activate_workspace(*db, "/srv/Lessons");
  QV_ASSERT_OK(back);
  // Reactivating the first root reuses its id rather than adding a third row.
  EXPECT_EQ(back->id, first->id);
  EXPECT_EQ(get_active_workspace(*db).value()->id, first->id);
}

TEST_F(WorkspaceStoreTest, ErrorsOfTheRegister) {
  // A row whose state is not text fails the read.
  {
    auto c = lock();
    QV_ASSERT_OK(c.exec("DROP INDEX idx_one_active_workspace"));
    // migration_state is declared without a type, so the integer 5 stays an integer instead of
    // being turned into text, and reading that column as text fails.
    QV_ASSERT_OK(c.exec(
        "CREATE TABLE w2 AS SELECT * FROM workspaces; DROP TABLE workspaces;"
        "CREATE TABLE workspaces(id TEXT PRIMARY KEY, root_path TEXT UNIQUE NOT NULL, created_at TEXT NOT NULL,"
        " updated_at TEXT NOT NULL, is_active INTEGER NOT NULL DEFAULT 1, migration_state DEFAULT 'ready');"
        "INSERT INTO workspaces VALUES('x','/x','t','t',1,5)"));
  }
  auto bad = get_active_workspace(*db);
  ASSERT_FALSE(bad.has_value());
  // A failed read is reported under the same DATABASE_WRITE_FAILED code that writes use.
  EXPECT_EQ(bad.error().code, "DATABASE_WRITE_FAILED");

  // A register that accepts the write but never shows an active row.
  {
    auto c = lock();
    // The trigger clears the flag right after each insert, so the activation's read-back finds no
    // active row.
    QV_ASSERT_OK(c.exec(
        "DELETE FROM workspaces;"
        "CREATE TRIGGER keep_inactive AFTER INSERT ON workspaces BEGIN"
        " UPDATE workspaces SET is_active=0 WHERE id=new.id; END;"));
  }
  auto missing = activate_workspace(*db, "/w");
  ASSERT_FALSE(missing.has_value());
  // The whole error is compared here, including its message and its flag, not only the code.
  EXPECT_EQ(missing.error(), app_error("DATABASE_WRITE_FAILED", "主工作区记录未能建立。", true));
}

TEST_F(WorkspaceStoreTest, AFailedActivationChangesNothing) {
  auto first = activate_workspace(*db, "/a");
  QV_ASSERT_OK(first);
  {
    auto c = lock();
    // RAISE(ABORT) makes only the insert for /b fail; the trigger never touches the /a row.
    QV_ASSERT_OK(c.exec(
        "CREATE TRIGGER refuse_b BEFORE INSERT ON workspaces WHEN new.root_path='/b' BEGIN"
        " SELECT RAISE(ABORT, 'refused'); END;"));
  }
  auto refused = activate_workspace(*db, "/b");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "DATABASE_WRITE_FAILED");
  // The earlier "clear every flag" was rolled back with the insert.
  EXPECT_EQ(get_active_workspace(*db).value(), *first);
}

// workspace_database_path only builds the path; the data folder is created by hand because opening
// does not create it, as the next test shows.
TEST(OpenWorkspaceHandle, DatabaseOfARootAndSharedAccess) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / ".quorvane");
  EXPECT_EQ(workspace_database_path(dir.path()), dir.path() / ".quorvane" / "app.db");
  auto db = open_workspace_database(dir.path());
  QV_ASSERT_OK(db);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".quorvane" / "app.db"));
  auto record = activate_workspace(**db, dir.path().string());
  QV_ASSERT_OK(record);

  auto ws = std::make_shared<OpenWorkspace>(OpenWorkspace{*record, dir.path(), *db});
  // The handle holds its own share of the database pointer, so after this reset the handle is its
  // only owner.
  db->reset();
  EXPECT_EQ(ws->data_dir(), dir.path() / ".quorvane");
  EXPECT_EQ(clone_workspace_record(*ws), *record);
  auto access = clone_workspace_access(*ws);
  EXPECT_EQ(access.root, dir.path());
  ws.reset();
  // The second handle keeps the connection open.
  auto active = get_active_workspace(*access.database);
  QV_ASSERT_OK(active);
  EXPECT_EQ(active->value().id, record->id);
}

// Without the data folder, the open fails and leaves the root unchanged.
TEST(OpenWorkspaceHandle, MissingDataFolderIsADatabaseError) {
  testing::TempDir dir;
  auto db = open_workspace_database(dir.path());
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().code, "DATABASE_WRITE_FAILED");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".quorvane"));
}

}  // namespace
}  // namespace qv::storage
