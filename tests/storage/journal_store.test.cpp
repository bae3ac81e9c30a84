/*
 * Tests the file-operation journal. insert_file_operation writes a row in state "prepared" and
 * returns its id. update_file_operation_state changes the state and error code and can close the
 * row. list_incomplete_file_operations returns the rows not yet completed. The fixture reads each
 * row back with raw SQL and pauses between writes so the millisecond timestamps differ.
 */
#include <gtest/gtest.h>

#include <thread>

#include "storage/journal_store.hpp"
#include "storage/support/storage_fixture.hpp"

namespace qv::storage {
namespace {

class JournalStoreTest : public testing::StorageTest {
 protected:
  // Holds the journal columns as read back; the nullable columns are optional.
  struct Row {
    std::string type, state;
    std::optional<std::string> source, target, temp, error, completed;
    std::string started, updated;
  };
  Row row(const std::string& id) {
    auto c = lock();
    auto r = c.query_one(
        "SELECT operation_type, state, source_path_ref, target_path_ref, temp_path, error_code, completed_at,"
        " started_at, updated_at FROM file_operations WHERE id=?1",
        [](storage::Row& r) {
          return Row{r.text(0), r.text(1), r.opt_text(2), r.opt_text(3), r.opt_text(4),
                     r.opt_text(5), r.opt_text(6), r.text(7), r.text(8)};
        },
        id);
    EXPECT_TRUE(r.has_value());
    return r.value_or(Row{});
  }
  void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }
};

TEST_F(JournalStoreTest, NewRowIsPrepared) {
  auto id = insert_file_operation(*db, "copy", "/src/a.txt", "/w/a.txt", "/w/.qv-tmp-1");
  QV_ASSERT_OK(id);
  // Returned ids are 36 characters long.
  EXPECT_EQ(id->size(), 36u);
  const auto r = row(*id);
  EXPECT_EQ(r.type, "copy");
  EXPECT_EQ(r.state, "prepared");
  EXPECT_EQ(r.source, "/src/a.txt");
  EXPECT_EQ(r.target, "/w/a.txt");
  EXPECT_EQ(r.temp, "/w/.qv-tmp-1");
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.completed, std::nullopt);
  EXPECT_EQ(r.started, r.updated);
  // All three paths may be null.
  auto none = insert_file_operation(*db, "create_blank", std::nullopt, std::nullopt, std::nullopt);
  QV_ASSERT_OK(none);
  EXPECT_EQ(row(*none).source, std::nullopt);
}

TEST_F(JournalStoreTest, UpdatesKeepOrClearThePaths) {
  auto id = insert_file_operation(*db, "move", "/s", "/t", "/tmp1").value();
  pause();
  // An update without completion keeps all three paths and leaves completed_at empty.
  QV_ASSERT_OK(update_file_operation_state(*db, id, "partial", std::string("SOURCE_DELETE_FAILED"), false));
  auto r = row(id);
  EXPECT_EQ(r.state, "partial");
  EXPECT_EQ(r.error, "SOURCE_DELETE_FAILED");
  EXPECT_EQ(r.source, "/s");
  EXPECT_EQ(r.temp, "/tmp1");
  EXPECT_EQ(r.completed, std::nullopt);
  EXPECT_GT(r.updated, r.started);

  QV_ASSERT_OK(update_file_operation_state(*db, id, "committed", std::nullopt, false));
  // Passing no error code clears the stored one instead of keeping it.
  EXPECT_EQ(row(id).error, std::nullopt);  // an update without a code clears the earlier one

  // Passing true as the last argument sets completed_at to the update time and clears all three
  // paths.
  QV_ASSERT_OK(update_file_operation_state(*db, id, "completed", std::nullopt, true));
  r = row(id);
  EXPECT_EQ(r.state, "completed");
  EXPECT_EQ(r.completed, r.updated);
  EXPECT_EQ(r.source, std::nullopt);
  EXPECT_EQ(r.target, std::nullopt);
  EXPECT_EQ(r.temp, std::nullopt);
  // Updating an unknown id succeeds without error.
  QV_ASSERT_OK(update_file_operation_state(*db, "no-such-id", "completed", std::nullopt, true));
}

// Rows are returned by start time, oldest first, with id, state and temp path. The completed row
// is left out, while "partial" and "database_failed" rows count as incomplete.
TEST_F(JournalStoreTest, IncompleteRowsOldestFirst) {
  auto a = insert_file_operation(*db, "copy", std::nullopt, std::nullopt, "/tmp-a").value();
  pause();
  auto b = insert_file_operation(*db, "move", std::nullopt, std::nullopt, std::nullopt).value();
  pause();
  auto closed = insert_file_operation(*db, "delete", std::nullopt, std::nullopt, "/tmp-c").value();
  pause();
  auto d = insert_file_operation(*db, "rename", std::nullopt, std::nullopt, "/tmp-d").value();
  QV_ASSERT_OK(update_file_operation_state(*db, b, "partial", std::nullopt, false));
  QV_ASSERT_OK(update_file_operation_state(*db, closed, "completed", std::nullopt, true));
  QV_ASSERT_OK(update_file_operation_state(*db, d, "database_failed", std::string("DATABASE_WRITE_FAILED"), false));
  auto list = list_incomplete_file_operations(*db);
  QV_ASSERT_OK(list);
  EXPECT_EQ(*list, (std::vector<IncompleteFileOperation>{
                       {a, "prepared", "/tmp-a"}, {b, "partial", std::nullopt}, {d, "database_failed", "/tmp-d"}}));
}

TEST_F(JournalStoreTest, DatabaseFailuresAreReported) {
  {
    auto c = lock();
    // With the table dropped, all three functions fail; the insert reports the database message.
    QV_ASSERT_OK(c.exec("DROP TABLE file_operations"));
  }
  auto id = insert_file_operation(*db, "copy", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().code, "DATABASE_WRITE_FAILED");
  EXPECT_EQ(id.error().details->at("databaseError"), "no such table: file_operations");
  EXPECT_FALSE(update_file_operation_state(*db, "x", "completed", std::nullopt, true).has_value());
  EXPECT_FALSE(list_incomplete_file_operations(*db).has_value());
}

}  // namespace
}  // namespace qv::storage
