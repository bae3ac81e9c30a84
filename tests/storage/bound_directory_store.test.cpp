/*
 * Tests the bound-directory store on the fresh database that StorageTest provides. The areas
 * covered are: binding a root path, which returns either a new record or the one already stored;
 * lookup by exact root text; listing; availability and scan stamps; removal of a binding together
 * with its live file records; and the JSON form of a record. Tests go through the bind helper,
 * which expects each insert to succeed. Between writes they call pause, so that later timestamps
 * compare strictly greater than earlier ones.
 */
#include <gtest/gtest.h>

#include <thread>

#include "storage/bound_directory_store.hpp"
#include "storage/file_record_store.hpp"
#include "storage/support/storage_fixture.hpp"

namespace qv::storage {
namespace {

using testing::count_rows;

class BoundDirectoryStoreTest : public testing::StorageTest {
 protected:
  // On failure the EXPECT records the error and a default record is returned, so the test runs on
  // and fails at its value checks instead of crashing on value().
  BoundDirectoryRecord bind(const std::string& root, const std::string& name) {
    auto r = insert_bound_directory(*db, root, name);
    EXPECT_TRUE(r.has_value());
    return r.value_or(BoundDirectoryRecord{});
  }
  // The 3 ms gap keeps consecutive writes from sharing a timestamp, which the EXPECT_GT checks and
  // the oldest-first ordering rely on.
  void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }
};

TEST_F(BoundDirectoryStoreTest, NewBindingIsAvailableAndNeverScanned) {
  const auto b = bind("/mnt/u盘/资料", "资料");
  // 36 is the length of an id in the hyphenated 8-4-4-4-12 form.
  EXPECT_EQ(b.id.size(), 36u);
  EXPECT_EQ(b.display_name, "资料");
  EXPECT_EQ(b.root_path, "/mnt/u盘/资料");
  EXPECT_EQ(b.device_hint, std::nullopt);
  EXPECT_TRUE(b.is_available);
  EXPECT_EQ(b.last_scanned_at, std::nullopt);
  EXPECT_EQ(b.created_at, b.updated_at);
  EXPECT_EQ(find_bound_directory_by_root(*db, "/mnt/u盘/资料").value(), b);
  // Lookup compares root text exactly. A trailing slash makes another key, and the miss comes back
  // as an empty optional, not as an error.
  EXPECT_EQ(find_bound_directory_by_root(*db, "/mnt/u盘/资料/").value(), std::nullopt);

  std::string out;
  // The record is appended as JSON with camelCase keys in a fixed order, and null for each empty
  // optional.
  write_bound_directory_record(out, b);
  EXPECT_EQ(out, "{\"id\":\"" + b.id + "\",\"displayName\":\"资料\",\"rootPath\":\"/mnt/u盘/资料\",\"deviceHint\":null,"
                 "\"isAvailable\":true,\"lastScannedAt\":null,\"createdAt\":\"" + b.created_at + "\",\"updatedAt\":\"" +
                 b.updated_at + "\"}");
}

TEST_F(BoundDirectoryStoreTest, BindingABoundRootReturnsTheExistingRecordUnchanged) {
  const auto first = bind("/srv/a", "A");
  // Availability is switched off first, so the comparison with before also proves that a second
  // bind does not reset the stored flag or rename the record.
  QV_ASSERT_OK(set_bound_directory_available(*db, first.id, false));
  const auto before = find_bound_directory_by_root(*db, "/srv/a").value().value();
  const auto again = bind("/srv/a", "another name");
  EXPECT_EQ(again, before);
  // Letter case makes another root text, and so another binding.
  EXPECT_NE(bind("/srv/A", "A").id, first.id);
  auto c = lock();
  // The two rows are "/srv/a" and "/srv/A". The second "/srv/a" bind added nothing.
  EXPECT_EQ(count_rows(c, "SELECT count(*) FROM bound_directories"), 2);
}

// Eight threads insert the same root at once. Every call must succeed and return one id, so a
// conflicting insert has to resolve to the stored row instead of failing on it.
TEST_F(BoundDirectoryStoreTest, ConcurrentBindingsOfOneRootMakeOneRow) {
  std::vector<std::thread> threads;
  // Each slot starts as a failure, so a slot no thread wrote would fail QV_ASSERT_OK. Each thread
  // writes only its own index.
  std::vector<Result<BoundDirectoryRecord>> results(8, fail(app_error("X", "x", false)));
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { results[i] = insert_bound_directory(*db, "/srv/shared", "S" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    QV_ASSERT_OK(r);
    EXPECT_EQ(r->id, results[0]->id);
  }
}

// The pauses give each binding its own created_at, and the list follows that order. A binding
// marked unavailable is still listed.
TEST_F(BoundDirectoryStoreTest, ListsEveryBindingOldestFirst) {
  bind("/b1", "one");
  pause();
  const auto second = bind("/b2", "two");
  pause();
  bind("/b3", "three");
  QV_ASSERT_OK(set_bound_directory_available(*db, second.id, false));
  auto list = list_bound_directories(*db);
  QV_ASSERT_OK(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].display_name, "one");
  EXPECT_EQ((*list)[1].display_name, "two");
  EXPECT_FALSE((*list)[1].is_available);
  EXPECT_EQ((*list)[2].display_name, "three");
}

TEST_F(BoundDirectoryStoreTest, AvailabilityAndScanStamps) {
  const auto b = bind("/b", "B");
  pause();
  QV_ASSERT_OK(set_bound_directory_available(*db, b.id, false));
  const auto off = find_bound_directory_by_root(*db, "/b").value().value();
  EXPECT_FALSE(off.is_available);
  EXPECT_GT(off.updated_at, b.updated_at);
  pause();
  // The flag does not change, yet updated_at still advances. Every setter call stamps the record.
  QV_ASSERT_OK(set_bound_directory_available(*db, b.id, false));  // same flag, new time
  const auto off_again = find_bound_directory_by_root(*db, "/b").value().value();
  EXPECT_GT(off_again.updated_at, off.updated_at);
  pause();
  QV_ASSERT_OK(mark_bound_directory_scanned(*db, b.id));
  const auto scanned = find_bound_directory_by_root(*db, "/b").value().value();
  // Marking a scan makes the binding available again, here after two calls that set it
  // unavailable.
  EXPECT_TRUE(scanned.is_available);
  EXPECT_EQ(scanned.last_scanned_at, scanned.updated_at);
  EXPECT_GT(scanned.updated_at, off_again.updated_at);
  // Unknown ids are no error for either setter.
  QV_ASSERT_OK(set_bound_directory_available(*db, "no-such-id", true));
  QV_ASSERT_OK(mark_bound_directory_scanned(*db, "no-such-id"));
}

// Removal deletes the binding and its file records whose status is active, missing or offline,
// along with teaching metadata attached to them. It keeps the recycled record and its recycle-bin
// entry, and leaves the folder on disk.
TEST_F(BoundDirectoryStoreTest, RemovalTakesLiveRecordsAndKeepsTheRecycleBin) {
  testing::TempDir folder;
  const auto b = bind(folder.path().string(), "B");
  auto make = [&](const std::string& id, const std::string& name) {
    FileRecord r;
    r.id = id;
    r.source_type = "external";
    r.bound_directory_id = b.id;
    r.absolute_path = folder.path().string() + "/" + name;
    r.relative_path = name;
    r.file_name = name;
    auto stored = insert_file_record(*db, r);
    EXPECT_TRUE(stored.has_value());
  };
  make("active", "a.txt");
  make("missing", "m.txt");
  make("offline", "o.txt");
  make("trashed", "t.txt");
  QV_ASSERT_OK(set_file_record_status(*db, "missing", "missing"));
  QV_ASSERT_OK(set_file_record_status(*db, "offline", "offline"));
  {
    auto c = lock();
    // A recycled record carries no bound-folder id.
    QV_ASSERT_OK(c.exec(
        "UPDATE file_records SET source_type='recycle', status='trashed', bound_directory_id=NULL,"
        " relative_path=NULL, absolute_path='' WHERE id='trashed';"
        "INSERT INTO recycle_bin_entries VALUES('e1','b1','file','trashed','t.txt','x','','t','{}',1);"
        "INSERT INTO teaching_metadata(file_id,subject,updated_at) VALUES('active','数学','t');"));
  }
  QV_ASSERT_OK(remove_bound_directory(*db, b.id));
  auto c = lock();
  EXPECT_EQ(count_rows(c, "SELECT count(*) FROM bound_directories"), 0);
  // Of the four records only "trashed" is left.
  EXPECT_EQ(testing::table_dump(c, "file_records").size(), 1u);
  EXPECT_EQ(count_rows(c, "SELECT count(*) FROM file_records WHERE id='trashed'"), 1);
  EXPECT_EQ(count_rows(c, "SELECT count(*) FROM recycle_bin_entries"), 1);
  // The metadata row of "active" went with its record.
  EXPECT_EQ(count_rows(c, "SELECT count(*) FROM teaching_metadata"), 0);
  EXPECT_TRUE(std::filesystem::exists(folder.path()));
}

// The trigger aborts the delete of the binding row. The whole removal must roll back, so file
// record f1, deleted before or after that point, is still there.
TEST_F(BoundDirectoryStoreTest, RemovalIsAllOrNothing) {
  const auto b = bind("/b", "B");
  FileRecord r;
  r.id = "f1";
  r.source_type = "external";
  r.bound_directory_id = b.id;
  r.absolute_path = "/b/a.txt";
  r.file_name = "a.txt";
  QV_ASSERT_OK(insert_file_record(*db, r));
  {
    auto c = lock();
    QV_ASSERT_OK(c.exec(
        "CREATE TRIGGER keep_folders BEFORE DELETE ON bound_directories BEGIN SELECT RAISE(ABORT,'kept'); END"));
  }
  auto removed = remove_bound_directory(*db, b.id);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().code, "DATABASE_WRITE_FAILED");
  EXPECT_TRUE(get_file_record(*db, "f1").value().has_value());
  // Removing an unknown id succeeds.
  QV_ASSERT_OK(remove_bound_directory(*db, "no-such-id"));
}

TEST_F(BoundDirectoryStoreTest, AWrongStorageTypeFailsTheList) {
  bind("/b", "B");
  {
    auto c = lock();
    // X'0102' stores a BLOB where the record reads a timestamp.
    QV_ASSERT_OK(c.exec("UPDATE bound_directories SET last_scanned_at=X'0102'"));
  }
  auto list = list_bound_directories(*db);
  ASSERT_FALSE(list.has_value());
  // A wrong storage type fails the whole list. It is reported with the DATABASE_WRITE_FAILED code
  // even on this read.
  EXPECT_EQ(list.error().code, "DATABASE_WRITE_FAILED");
}

}  // namespace
}  // namespace qv::storage
