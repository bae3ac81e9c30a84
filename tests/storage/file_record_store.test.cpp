/*
 * Tests the file-record store against a database from the storage fixture: inserts that also
 * update, refusals by constraints and by failed read-back, exact path lookups and folder-child
 * lookups, status changes, restore from the recycle bin, deletion of unowned records, and JSON
 * output. Every fixture test first activates a workspace at "/w", so each record built by the
 * helper can point at its id. Some tests change the schema or rows through a locked raw connection
 * to force a case, then call the store through db again.
 */
#include <gtest/gtest.h>

#include <thread>

#include "storage/file_record_store.hpp"
#include "storage/support/storage_fixture.hpp"
#include "storage/workspace_store.hpp"

namespace qv::storage {
namespace {

using testing::count_rows;

class FileRecordStoreTest : public testing::StorageTest {
 protected:
  // Uses ASSERT_TRUE so that a failed workspace activation is fatal in SetUp, which makes gtest
  // skip the test body instead of running with an empty workspace_id.
  void SetUp() override {
    StorageTest::SetUp();
    auto w = activate_workspace(*db, "/w");
    ASSERT_TRUE(w.has_value());
    workspace_id = w->id;
  }

  // Expects a path that begins with "/w/". relative_path drops those three characters, file_name
  // is the text after the last slash, and extension is the text after the file name's last dot.
  // For example, "/w/work/a.txt" gives "work/a.txt", "a.txt" and "txt". Folders get no extension
  // and size 4096, while files get size 12. For a path outside "/w/" the caller must set
  // relative_path itself.
  FileRecord record(const std::string& id, const std::string& path, bool folder = false) {
    FileRecord r;
    r.id = id;
    r.source_type = "workspace";
    r.workspace_id = workspace_id;
    r.absolute_path = path;
    r.relative_path = path.substr(3);
    r.file_name = path.substr(path.rfind('/') + 1);
    if (!folder && r.file_name.find('.') != std::string::npos) {
      r.extension = r.file_name.substr(r.file_name.rfind('.') + 1);
    }
    r.size_bytes = folder ? 4096 : 12;
    r.modified_at_fs = "2026-01-02T03:04:05.678Z";
    r.is_directory = folder;
    return r;
  }

  // Returns the record as the store read it back. On failure it prints the error details and
  // returns an empty FileRecord, so later checks fail instead of dereferencing an error.
  FileRecord store(const FileRecord& r) {
    auto stored = insert_file_record(*db, r);
    EXPECT_TRUE(stored.has_value()) << (stored ? "" : stored.error().details->dump());
    return stored.value_or(FileRecord{});
  }

  // Keeps the list's own order, since the tests check ordering. An error result records a failure
  // and yields an empty vector.
  std::vector<std::string> names(const Result<std::vector<FileRecord>>& list) {
    EXPECT_TRUE(list.has_value());
    std::vector<std::string> out;
    if (list) {
      for (const auto& r : *list) out.push_back(r.file_name);
    }
    return out;
  }

  std::string workspace_id;
};

TEST_F(FileRecordStoreTest, StoredRecordReadsBackActiveWithFreshTimes) {
  // A non-ASCII name containing a space still gets its extension cut after the last dot.
  auto given = record("f1", "/w/教案 一.docx");
  // The status and created_at passed in are replaced by the store: it writes "active" and sets
  // created_at, updated_at and last_seen_at to the same new time. Owner fields and size pass
  // through unchanged.
  given.status = "missing";
  given.created_at = "ignored";
  given.owner_type = "task";
  given.owner_id = "t1";
  const auto stored = store(given);
  EXPECT_EQ(stored.status, "active");
  EXPECT_EQ(stored.created_at, stored.updated_at);
  EXPECT_EQ(stored.last_seen_at, stored.created_at);
  EXPECT_EQ(stored.owner_type, "task");
  EXPECT_EQ(stored.owner_id, "t1");
  EXPECT_EQ(stored.extension, "docx");
  EXPECT_EQ(stored.size_bytes, 12);
  EXPECT_EQ(get_file_record(*db, "f1").value(), stored);
  // An unknown id is a successful lookup holding no value, not an error.
  EXPECT_EQ(get_file_record(*db, "nope").value(), std::nullopt);
}

TEST_F(FileRecordStoreTest, StoringAgainUpdatesAndKeepsCreationTime) {
  const auto first = store(record("f1", "/w/a.txt"));
  // Marking the record missing first shows that storing the same id again resets status to active.
  QV_ASSERT_OK(set_file_record_status(*db, "f1", "missing"));
  EXPECT_EQ(get_file_record(*db, "f1").value()->status, "missing");
  // The pause lets the millisecond timestamps differ, so the growth of updated_at can be seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  auto changed = record("f1", "/w/b.txt");
  // A null size in the new record clears the stored size instead of keeping 12.
  changed.size_bytes = std::nullopt;
  const auto again = store(changed);
  EXPECT_EQ(again.created_at, first.created_at);
  EXPECT_GT(again.updated_at, first.updated_at);
  EXPECT_EQ(again.last_seen_at, again.updated_at);
  EXPECT_EQ(again.status, "active");
  EXPECT_EQ(again.absolute_path, "/w/b.txt");
  EXPECT_EQ(again.size_bytes, std::nullopt);
  auto c = lock();
  // The second insert updated the row with the same id in place, so one row remains.
  EXPECT_EQ(count_rows(c, "SELECT count(*) FROM file_records"), 1);
}

TEST_F(FileRecordStoreTest, StoreRefusals) {
  store(record("f1", "/w/a.txt"));
  // The same absolute_path under a new id breaks the unique constraint, and the database message
  // is kept under databaseError.
  auto clash = insert_file_record(*db, record("f2", "/w/a.txt"));
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().code, "DATABASE_WRITE_FAILED");
  EXPECT_EQ(clash.error().details->at("databaseError"), "UNIQUE constraint failed: file_records.absolute_path");

  auto orphan = record("f3", "/w/c.txt");
  // A workspace id with no matching workspace row breaks the foreign key.
  orphan.workspace_id = "no-such-workspace";
  auto refused = insert_file_record(*db, orphan);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().details->at("databaseError"), "FOREIGN KEY constraint failed");

  // A write that cannot be read back.
  {
    auto c = lock();
    // The trigger deletes each row right after it is inserted, so the write succeeds but reading
    // it back finds nothing. The store then returns exactly this retryable app error.
    QV_ASSERT_OK(c.exec("CREATE TRIGGER vanish AFTER INSERT ON file_records BEGIN DELETE FROM file_records WHERE id=new.id; END"));
  }
  auto gone = insert_file_record(*db, record("f4", "/w/d.txt"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), app_error("DATABASE_WRITE_FAILED", "文件记录未能建立。", true));
}

TEST_F(FileRecordStoreTest, ActivePathLookupIsExact) {
  store(record("f1", "/w/Notes.txt"));
  EXPECT_EQ(find_active_file_record_by_path(*db, "/w/Notes.txt").value()->id, "f1");
  // Path lookup is case-sensitive: "notes.txt" does not find "Notes.txt".
  EXPECT_FALSE(find_active_file_record_by_path(*db, "/w/notes.txt").value().has_value());
  // Each non-active status hides the record from the path lookup.
  for (const char* status : {"missing", "offline", "trashed"}) {
    QV_ASSERT_OK(set_file_record_status(*db, "f1", status));
    EXPECT_FALSE(find_active_file_record_by_path(*db, "/w/Notes.txt").value().has_value()) << status;
    // Any status is found by id.
    EXPECT_EQ(get_file_record(*db, "f1").value()->status, status);
  }
  // Setting the status of an unknown id succeeds without error.
  QV_ASSERT_OK(set_file_record_status(*db, "no-such-id", "missing"));
}

TEST_F(FileRecordStoreTest, ListsLeaveOutTrashedRecords) {
  store(record("f1", "/w/b.txt"));
  store(record("f2", "/w/A.txt"));
  store(record("f3", "/w/c.txt"));
  store(record("f4", "/w/d.txt"));
  QV_ASSERT_OK(set_file_record_status(*db, "f3", "offline"));
  QV_ASSERT_OK(set_file_record_status(*db, "f4", "trashed"));
  // An offline record is still listed; only the trashed one is left out. "A.txt" comes before
  // "b.txt".
  EXPECT_EQ(names(list_file_records(*db)), (std::vector<std::string>{"A.txt", "b.txt", "c.txt"}));
}

TEST_F(FileRecordStoreTest, ChildrenOfAFolder) {
  // The tree mixes direct children, a grandchild, sibling folders whose names share the "work"
  // prefix or differ only in case, and a trashed child. Only B, Z and a.txt are direct,
  // non-trashed children of "/w/work".
  store(record("a", "/w/work/a.txt"));
  store(record("b", "/w/work/B", true));
  store(record("c", "/w/work/B/c.txt"));
  store(record("d", "/w/work/Z", true));
  store(record("e", "/w/workshop/e.txt"));
  store(record("f", "/w/work_x/f.txt"));
  store(record("g", "/w/axb/g.txt"));
  store(record("h", "/w/WORK/h.txt"));
  store(record("i", "/w/work/i.txt"));
  QV_ASSERT_OK(set_file_record_status(*db, "i", "trashed"));

  const std::vector<std::string> children{"B", "Z", "a.txt"};  // folders first, then files, by name
  // One trailing separator or several give the same children as none.
  for (const char* dir : {"/w/work", "/w/work/", "/w/work//"}) {
    EXPECT_EQ(names(list_file_records_under(*db, dir)), children) << dir;
  }
  // Only direct children are listed: c.txt appears under B but not under work.
  EXPECT_EQ(names(list_file_records_under(*db, "/w/work/B")), std::vector<std::string>{"c.txt"});
  // Wildcard characters in the folder text are plain characters.
  EXPECT_TRUE(names(list_file_records_under(*db, "/w/a_b")).empty());
  // "%" and "_" are matched literally, so "/w/a_b" does not match "/w/axb" and "/w/work%" matches
  // nothing.
  EXPECT_TRUE(names(list_file_records_under(*db, "/w/work%")).empty());
  EXPECT_EQ(names(list_file_records_under(*db, "/w/work_x")), std::vector<std::string>{"f.txt"});
  // Letter case is part of the path.
  EXPECT_EQ(names(list_file_records_under(*db, "/w/WORK")), std::vector<std::string>{"h.txt"});
}

TEST_F(FileRecordStoreTest, ChildrenOfTheFileSystemRoot) {
  auto top = record("t", "/top.txt");
  // The helper would derive "p.txt" from this path, so relative_path is cleared instead.
  top.relative_path = std::nullopt;
  store(top);
  store(record("a", "/w/a.txt"));
  // "/w/a.txt" is left out because its parent is "/w", not "/".
  EXPECT_EQ(names(list_file_records_under(*db, "/")), std::vector<std::string>{"top.txt"});
}

// The parent is found by dropping trailing separators and then the last component. A single
// component, the root and the empty string all give "", and a backslash counts as a separator too.
TEST(ParentPathText, CutsTrailingSeparatorsAndTheLastComponent) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/w/a.txt", "/w"}, {"/w/b/", "/w"}, {"/w", ""}, {"/", ""}, {"a", ""}, {"", ""}, {"/w/b\\c", "/w"},
  };
  for (const auto& [path, parent] : cases) EXPECT_EQ(parent_path_text(path), parent) << path;
}

TEST_F(FileRecordStoreTest, RestoreMakesTheRecordActiveAndDropsItsEntry) {
  auto original = store(record("f1", "/w/a.txt"));
  {
    auto c = lock();
    // Moves f1 into a recycle bin by hand: trashed, no workspace or relative path, a recycle path,
    // plus entry e1 that points at f1.
    QV_ASSERT_OK(c.exec(
        "UPDATE file_records SET source_type='recycle', status='trashed', workspace_id=NULL, relative_path=NULL,"
        " absolute_path='/w/.quorvane/recycle/b1/a.txt' WHERE id='f1';"
        "INSERT INTO recycle_bin_entries VALUES('e1','b1','file','f1','a.txt','/w/a.txt',"
        "'/w/.quorvane/recycle/b1/a.txt','t','{}',12);"));
  }
  // Starts from the stored record, so id and created_at match. The new path, owner and times must
  // all be written exactly as given.
  auto back = original;
  back.absolute_path = "/w/restored/a.txt";
  back.relative_path = "restored/a.txt";
  back.owner_type = "task";
  back.updated_at = "2026-05-05T00:00:00.000Z";
  back.last_seen_at = "2026-05-05T00:00:00.000Z";
  back.status = "trashed";  // never stored: a restore always makes the record active
  QV_ASSERT_OK(restore_file_record(*db, "e1", back));
  auto stored = get_file_record(*db, "f1").value().value();
  back.status = "active";
  EXPECT_EQ(stored, back);
  EXPECT_EQ(stored.created_at, original.created_at);
  auto c = lock();
  // The restore also deletes the bin entry it was given.
  EXPECT_EQ(count_rows(c, "SELECT count(*) FROM recycle_bin_entries"), 0);
}

TEST_F(FileRecordStoreTest, AFailedRestoreChangesNeitherTable) {
  store(record("f1", "/w/a.txt"));
  {
    auto c = lock();
    // The trigger aborts any delete from recycle_bin_entries, so the restore fails at the entry
    // removal.
    QV_ASSERT_OK(c.exec(
        "UPDATE file_records SET status='trashed' WHERE id='f1';"
        "INSERT INTO recycle_bin_entries VALUES('e1','b1','file','f1','a.txt','/w/a.txt','/r/a.txt','t','{}',12);"
        "CREATE TRIGGER keep_entries BEFORE DELETE ON recycle_bin_entries BEGIN SELECT RAISE(ABORT,'kept'); END;"));
  }
  auto r = restore_file_record(*db, "e1", record("f1", "/w/a.txt"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "DATABASE_WRITE_FAILED");
  // The record is still trashed and the entry still present, so the record update was rolled back
  // together with the failed delete. The connection is also left outside any transaction.
  EXPECT_EQ(get_file_record(*db, "f1").value()->status, "trashed");
  auto c = lock();
  EXPECT_EQ(count_rows(c, "SELECT count(*) FROM recycle_bin_entries"), 1);
  EXPECT_FALSE(c.in_transaction());
}

TEST_F(FileRecordStoreTest, OnlyUnownedRecordsAreDeleted) {
  store(record("free", "/w/free.txt"));
  // Setting only owner_type, or only owner_id, is enough to keep a record from deletion.
  auto typed = record("typed", "/w/typed.txt");
  typed.owner_type = "task";
  store(typed);
  auto with_id = record("with_id", "/w/with_id.txt");
  with_id.owner_id = "x";
  store(with_id);
  {
    auto c = lock();
    QV_ASSERT_OK(c.exec("INSERT INTO teaching_metadata(file_id,subject,updated_at) VALUES('free','语文','t')"));
  }
  // Returns true only when a row was deleted. Owned ids and unknown ids return false, not an
  // error.
  EXPECT_EQ(delete_unowned_file_record(*db, "free"), true);
  EXPECT_EQ(delete_unowned_file_record(*db, "typed"), false);
  EXPECT_EQ(delete_unowned_file_record(*db, "with_id"), false);
  EXPECT_EQ(delete_unowned_file_record(*db, "nope"), false);
  auto c = lock();
  // Deleting "free" also left no teaching metadata and no search index entry for it.
  EXPECT_EQ(count_rows(c, "SELECT count(*) FROM file_records"), 2);
  EXPECT_EQ(count_rows(c, "SELECT count(*) FROM teaching_metadata"), 0);
  EXPECT_EQ(count_rows(c, "SELECT count(*) FROM search_index WHERE entity_id='free'"), 0);
}

TEST_F(FileRecordStoreTest, AWronglyTypedValueFailsTheWholeList) {
  store(record("f1", "/w/a.txt"));
  store(record("f2", "/w/b.txt"));
  {
    auto c = lock();
    // SQLite stores text in the integer column without complaint; only reading the row fails.
    QV_ASSERT_OK(c.exec("UPDATE file_records SET size_bytes='twelve' WHERE id='f2'"));
  }
  auto list = list_file_records(*db);
  ASSERT_FALSE(list.has_value());
  // One bad row fails the whole list. The read is reported with the write-failure code and a
  // database message that names the column.
  EXPECT_EQ(list.error().code, "DATABASE_WRITE_FAILED");
  EXPECT_NE(list.error().details->at("databaseError").get<std::string>().find("size_bytes"), std::string::npos);
}

TEST_F(FileRecordStoreTest, ManyRecordsInOneTransactionOnAHeldConnection) {
  auto c = lock();
  // The store functions also take a Connection, so they can run inside a transaction on a held
  // connection. Returning fail from the callback makes the transaction result a failure.
  auto r = c.transaction([&](Connection& tx) -> Status {
    for (int i = 0; i < 50; ++i) {
      auto stored = insert_file_record(tx, record("id" + std::to_string(i), "/w/f" + std::to_string(i) + ".txt"));
      if (!stored) return fail(stored.error());
    }
    return {};
  });
  QV_ASSERT_OK(r);
  // Reading on the same connection sees all 50 rows.
  EXPECT_EQ(list_file_records(c).value().size(), 50u);
}

// All eighteen keys are written in a fixed order, with null for each unset optional. A default
// FileRecord gives ownerType "none" and status "active". Quotes and backslashes are escaped,
// non-ASCII text is kept as is, and 9007199254740993 (2^53+1, which a double cannot hold exactly)
// is printed exactly.
TEST(FileRecordJson, EighteenKeysInOrderWithNulls) {
  FileRecord r;
  r.id = "f1";
  r.source_type = "workspace";
  r.workspace_id = "w1";
  r.absolute_path = "/w/资料/\"a\"\\b.txt";
  r.file_name = "\"a\"\\b.txt";
  r.extension = "txt";
  r.size_bytes = 9007199254740993;
  r.is_directory = false;
  r.created_at = "c";
  r.updated_at = "u";
  std::string out;
  serialize_file_record(r, out);
  EXPECT_EQ(out,
            "{\"id\":\"f1\",\"sourceType\":\"workspace\",\"workspaceId\":\"w1\",\"boundDirectoryId\":null,"
            "\"absolutePath\":\"/w/资料/\\\"a\\\"\\\\b.txt\",\"relativePath\":null,\"fileName\":\"\\\"a\\\"\\\\b.txt\","
            "\"extension\":\"txt\",\"sizeBytes\":9007199254740993,\"modifiedAtFs\":null,\"createdAtFs\":null,"
            "\"ownerType\":\"none\",\"ownerId\":null,\"status\":\"active\",\"isDirectory\":false,\"lastSeenAt\":null,"
            "\"createdAt\":\"c\",\"updatedAt\":\"u\"}");
}

}  // namespace
}  // namespace qv::storage
