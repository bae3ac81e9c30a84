/*
 * Tests the recycle-bin store against a real database. Each test starts with one active workspace
 * holding a single file record, builds a recycle entry from that record and moves it into the bin
 * with move_file_record_to_recycle. The checks cover how the record is rewritten and that the
 * entry insert and the record update commit or fail together. They also check that listing orders
 * entries newest deletion first and how entries serialise to JSON.
 */
#include <gtest/gtest.h>

#include "storage/file_record_store.hpp"
#include "storage/recycle_store.hpp"
#include "storage/support/storage_fixture.hpp"
#include "storage/workspace_store.hpp"

namespace qv::storage {
namespace {

using testing::count_rows;

class RecycleStoreTest : public testing::StorageTest {
 protected:
  // Activates a workspace at /w and stores one record owned by task t1. A fatal assertion here
  // stops the test body from running, so no test sees a missing record.
  void SetUp() override {
    StorageTest::SetUp();
    auto w = activate_workspace(*db, "/w");
    ASSERT_TRUE(w.has_value());
    FileRecord r;
    r.id = "f1";
    r.source_type = "workspace";
    r.workspace_id = w->id;
    r.absolute_path = "/w/课件/a.pptx";
    r.relative_path = "课件/a.pptx";
    r.file_name = "a.pptx";
    r.extension = "pptx";
    r.size_bytes = 2048;
    r.owner_type = "task";
    r.owner_id = "t1";
    auto stored = insert_file_record(*db, r);
    ASSERT_TRUE(stored.has_value());
    // Keeps the stored copy rather than the input, so fields filled in on insert, such as
    // created_at, are there for later comparisons.
    record = *stored;
  }

  // The bundle id is "bundle-" plus the entry id, and the item type is "file". Display name,
  // original path and size come from the record. The recycle path sits under the workspace's
  // .quorvane/recycle folder, and the metadata is the record serialised by write_file_record.
  RecycleEntry file_entry(const std::string& id, const std::string& deleted_at) {
    std::string metadata;
    write_file_record(metadata, record);
    return RecycleEntry{id,       "bundle-" + id, "file", record.id, record.file_name, record.absolute_path,
                        "/w/.quorvane/recycle/bundle-" + id + "/a.pptx", deleted_at, metadata, record.size_bytes};
  }

  FileRecord record;
};

// A moved record changes source to recycle and status to trashed and loses its workspace,
// directory and relative path. Its absolute path now points at the recycle copy, while ownership,
// extension, size and timestamps stay.
TEST_F(RecycleStoreTest, MovingARecordIntoTheRecycleBin) {
  const auto entry = file_entry("e1", "2026-03-01T00:00:00.000Z");
  QV_ASSERT_OK(move_file_record_to_recycle(*db, entry, record.id));
  EXPECT_EQ(get_recycle_entry(*db, "e1").value(), entry);
  const auto moved = get_file_record(*db, record.id).value().value();
  EXPECT_EQ(moved.source_type, "recycle");
  EXPECT_EQ(moved.status, "trashed");
  EXPECT_EQ(moved.workspace_id, std::nullopt);
  EXPECT_EQ(moved.bound_directory_id, std::nullopt);
  EXPECT_EQ(moved.relative_path, std::nullopt);
  EXPECT_EQ(moved.absolute_path, entry.recycle_path);
  EXPECT_EQ(moved.file_name, entry.display_name);
  EXPECT_EQ(moved.owner_type, "task");
  EXPECT_EQ(moved.owner_id, "t1");
  EXPECT_EQ(moved.extension, "pptx");
  EXPECT_EQ(moved.size_bytes, 2048);
  EXPECT_EQ(moved.created_at, record.created_at);
  EXPECT_EQ(moved.last_seen_at, record.last_seen_at);
  auto c = lock();
  // Moving also drops the record's rows from the search index.
  EXPECT_EQ(count_rows(c, "SELECT count(*) FROM search_index WHERE entity_id='f1'"), 0);
}

// Reusing an entry id fails on the entry table's key, and the record update must not happen on its
// own.
TEST_F(RecycleStoreTest, ADuplicateEntryChangesNeitherTable) {
  QV_ASSERT_OK(move_file_record_to_recycle(*db, file_entry("e1", "t1"), record.id));
  const auto before = get_file_record(*db, record.id).value().value();
  auto again = file_entry("e1", "t2");
  // A different recycle path would show up in the record if it had been rewritten a second time.
  again.recycle_path = "/elsewhere";
  auto r = move_file_record_to_recycle(*db, again, record.id);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "DATABASE_WRITE_FAILED");
  EXPECT_EQ(r.error().details->at("databaseError"), "UNIQUE constraint failed: recycle_bin_entries.id");
  // The record is unchanged, and the stored entry still carries the first deleted_at.
  EXPECT_EQ(get_file_record(*db, record.id).value().value(), before);
  EXPECT_EQ(get_recycle_entry(*db, "e1").value()->deleted_at, "t1");
}

TEST_F(RecycleStoreTest, AFailingRecordUpdateRollsBackTheEntry) {
  {
    auto c = lock();
    // The trigger aborts every update of file_records, so the record update fails after the entry
    // insert. The absent entry afterwards shows both run in one transaction.
    QV_ASSERT_OK(c.exec("CREATE TRIGGER keep BEFORE UPDATE ON file_records BEGIN SELECT RAISE(ABORT,'kept'); END"));
  }
  auto r = move_file_record_to_recycle(*db, file_entry("e1", "t"), record.id);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(get_recycle_entry(*db, "e1").value(), std::nullopt);
  EXPECT_EQ(get_file_record(*db, record.id).value()->status, "active");
}

// An update that matches no record is not an error, and the entry is still written.
TEST_F(RecycleStoreTest, AnUnknownRecordIdStillKeepsTheEntry) {
  QV_ASSERT_OK(move_file_record_to_recycle(*db, file_entry("e1", "t"), "no-such-record"));
  EXPECT_TRUE(get_recycle_entry(*db, "e1").value().has_value());
}

TEST_F(RecycleStoreTest, ListsFilesAndRecordsNewestFirst) {
  EXPECT_TRUE(list_recycle_entries(*db).value().empty());
  EXPECT_EQ(get_recycle_entry(*db, "nope").value(), std::nullopt);
  QV_ASSERT_OK(move_file_record_to_recycle(*db, file_entry("file", "2026-03-02T00:00:00.000Z"), record.id));
  {
    auto c = lock();
    // Rows inserted directly give other item types and a NULL size, with deleted_at values on
    // either side of the file entry's.
    QV_ASSERT_OK(c.exec(
        "INSERT INTO recycle_bin_entries VALUES('task','b2','task','t1','备课','','','2026-03-03T00:00:00.000Z','{}',NULL);"
        "INSERT INTO recycle_bin_entries VALUES('notification','b3','notification','n1','通知','','',"
        "'2026-03-01T00:00:00.000Z','{\"type\":\"meeting\"}',NULL);"));
  }
  auto list = list_recycle_entries(*db);
  QV_ASSERT_OK(list);
  ASSERT_EQ(list->size(), 3u);
  // Sorted by deleted_at descending: the task entry is newest and the notification oldest.
  EXPECT_EQ((*list)[0].id, "task");
  EXPECT_EQ((*list)[1].id, "file");
  EXPECT_EQ((*list)[2].id, "notification");

  std::string out;
  write_recycle_entry(out, (*list)[0]);
  // Keys come out in camelCase in a fixed order, and a NULL size is written as JSON null.
  EXPECT_EQ(out,
            "{\"id\":\"task\",\"bundleId\":\"b2\",\"itemType\":\"task\",\"itemId\":\"t1\",\"displayName\":\"备课\","
            "\"originalPath\":\"\",\"recyclePath\":\"\",\"deletedAt\":\"2026-03-03T00:00:00.000Z\","
            "\"metadataJson\":\"{}\",\"sizeBytes\":null}");
  out.clear();
  write_recycle_entry(out, (*list)[1]);
  EXPECT_NE(out.find("\"sizeBytes\":2048}"), std::string::npos);
  // metadataJson is embedded as an escaped string, not as a nested object.
  EXPECT_NE(out.find("\"metadataJson\":\"{\\\"id\\\":\\\"f1\\\""), std::string::npos);
}

TEST_F(RecycleStoreTest, ANullTextColumnFailsTheList) {
  {
    auto c = lock();
    // The table is rebuilt without NOT NULL constraints so that a NULL display_name can be stored.
    QV_ASSERT_OK(c.exec(
        "CREATE TABLE r2 AS SELECT * FROM recycle_bin_entries; DROP TABLE recycle_bin_entries;"
        "CREATE TABLE recycle_bin_entries(id TEXT PRIMARY KEY, bundle_id, item_type, item_id, display_name,"
        " original_path, recycle_path, deleted_at, metadata_json, size_bytes INTEGER);"
        "INSERT INTO recycle_bin_entries VALUES('x','b','task','t',NULL,'','','t','{}',NULL);"));
  }
  // One unreadable row fails the whole list instead of being skipped.
  auto list = list_recycle_entries(*db);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().code, "DATABASE_WRITE_FAILED");
}

}  // namespace
}  // namespace qv::storage
