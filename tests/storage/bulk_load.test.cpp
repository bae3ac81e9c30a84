#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "storage/bound_directory_store.hpp"
#include "storage/bulk_load.hpp"
#include "storage/support/storage_fixture.hpp"
#include "storage/workspace_store.hpp"

namespace qv::storage {
namespace {

using testing::full_dump;
using testing::schema_dump;

// Two fresh databases with the same workspace, bound directory and earlier records:
// one takes a batch by the bulk load, the other row by row through the trigger.
class BulkLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* db : {&bulk, &rows}) {
      *db = testing::open_or_die(dir.path() / (db == &bulk ? "bulk.db" : "rows.db"));
      ASSERT_TRUE(*db);
      auto w = activate_workspace(**db, "/w");
      ASSERT_TRUE(w);
      ASSERT_TRUE(run(**db, "UPDATE workspaces SET id='ws-1'"));
      auto b = insert_bound_directory(**db, "/mnt/usb", "U 盘");
      ASSERT_TRUE(b);
      ASSERT_TRUE(run(**db, "UPDATE bound_directories SET id='bd-1'"));
      // Records already there: the load must leave them and add after them.
      for (const auto& r : std::vector<FileRecord>{record(1, "/w/教学/old.docx"), record(2, "/w/教学/旧文件夹")}) {
        auto c = (*db)->lock();
        ASSERT_TRUE(c);
        ASSERT_TRUE(insert_one_by_one(*c, std::span<const FileRecord>(&r, 1)));
      }
    }
    for (int i = 0; i < 600; ++i) batch.push_back(record(100 + i, "/w/教学/第" + std::to_string(i / 100) + "单元/lesson-" +
                                                                      std::to_string(i) + (i % 7 ? ".docx" : "")));
    // Rows with every optional column empty, and rows of a bound directory.
    FileRecord bare = record(900, "/w/bare");
    bare.relative_path.reset();
    bare.extension.reset();
    bare.size_bytes.reset();
    bare.modified_at_fs.reset();
    bare.created_at_fs.reset();
    bare.last_seen_at.reset();
    batch.push_back(bare);
    FileRecord external = record(901, "/mnt/usb/周测.PDF");
    external.source_type = "external";
    external.workspace_id.reset();
    external.bound_directory_id = "bd-1";
    external.owner_type = "task";
    external.owner_id = "t-9";
    batch.push_back(external);
  }

  static Status run(Database& db, const std::string& sql) {
    auto c = db.lock();
    if (!c) return fail(c.error());
    return c->exec(sql);
  }

  // Ids ascending with the insert order, as the indexer gives them out.
  static FileRecord record(int n, const std::string& path) {
    FileRecord r;
    char id[37];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", n, n);
    r.id = id;
    r.source_type = "workspace";
    r.workspace_id = "ws-1";
    r.absolute_path = path;
    r.relative_path = path.substr(3);
    r.file_name = path.substr(path.rfind('/') + 1);
    if (const auto dot = r.file_name.rfind('.'); dot != std::string::npos) r.extension = r.file_name.substr(dot + 1);
    r.is_directory = !r.extension;
    r.size_bytes = r.is_directory ? 4096 : n;
    r.modified_at_fs = "2026-01-02T03:04:05.678Z";
    r.created_at_fs = "2026-01-01T00:00:00.000Z";
    r.last_seen_at = r.updated_at = "2026-03-01T08:00:00.000Z";
    r.created_at = "2026-02-01T08:00:00.000Z";
    return r;
  }

  // The row-by-row path: one insert per row, the search trigger writing its row.
  static Status insert_one_by_one(Connection& c, std::span<const FileRecord> rs) {
    return c.transaction([&](Connection& t) -> Status {
      for (const auto& r : rs) {
        auto n = t.run(
            "INSERT INTO file_records(id, source_type, workspace_id, bound_directory_id, absolute_path, "
            "relative_path, file_name, extension, size_bytes, modified_at_fs, created_at_fs, owner_type, owner_id, "
            "is_directory, last_seen_at, created_at, updated_at) "
            "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)",
            r.id, r.source_type, r.workspace_id, r.bound_directory_id, r.absolute_path, r.relative_path,
            r.file_name, r.extension, r.size_bytes, r.modified_at_fs, r.created_at_fs, r.owner_type, r.owner_id,
            r.is_directory, r.last_seen_at, r.created_at, r.updated_at);
        if (!n) return fail(n.error());
      }
      return {};
    });
  }

  // Rows with their rowids, in rowid order, so the order of insertion is compared too.
  static std::vector<std::string> rows_of(Connection& c, const std::string& table) {
    auto st = c.prepare("SELECT rowid, * FROM " + table + " ORDER BY rowid");
    EXPECT_TRUE(st);
    std::vector<std::string> out;
    while (st) {
      auto more = st->step();
      EXPECT_TRUE(more);
      if (!more || !*more) break;
      std::string line;
      for (int i = 0; i < st->column_count(); ++i) {
        auto v = st->column_blob(i);
        line += st->column_is_null(i) ? "NULL" : v ? std::string(v->begin(), v->end()) : "?";
        line += '|';
      }
      out.push_back(std::move(line));
    }
    return out;
  }

  static std::vector<std::string> search(Connection& c, const std::string& match) {
    auto hits = c.query_all("SELECT entity_id FROM search_index WHERE search_index MATCH ?1 ORDER BY rowid",
                            [](Row& r) { return r.text(0); }, match);
    EXPECT_TRUE(hits);
    return hits ? *hits : std::vector<std::string>{};
  }

  static std::string check(Connection& c, const char* sql) {
    auto r = c.query_one(sql, [](Row& row) { return row.text(0); });
    return r ? *r : r.error().message;
  }

  testing::TempDir dir;
  std::shared_ptr<Database> bulk, rows;
  std::vector<FileRecord> batch;
};

TEST_F(BulkLoadTest, GivesTheRowsAndSchemaOfTheRowByRowPath) {
  auto b = bulk->lock();
  auto r = rows->lock();
  ASSERT_TRUE(b && r);
  const auto schema_before = schema_dump(*b);
  const auto master = [](Connection& c) {
    auto all = c.query_all("SELECT type || ' ' || name || ' ' || tbl_name || ' ' || coalesce(sql, '') FROM sqlite_master "
                           "WHERE name NOT LIKE 'sqlite_autoindex%' ORDER BY name",
                           [](Row& row) { return row.text(0); });
    return all ? *all : std::vector<std::string>{};
  };
  const auto master_before = master(*b);
  auto roots_before = b->query_one("SELECT group_concat(rootpage) FROM sqlite_master WHERE name='idx_file_name'",
                                   [](Row& row) { return row.text(0); });

  auto loaded = bulk_insert_file_records(*b, batch);
  QV_ASSERT_OK(loaded);
  EXPECT_TRUE(*loaded);
  QV_ASSERT_OK(insert_one_by_one(*r, batch));

  // The indexes were really rebuilt (new pages), and their text is what it was.
  auto roots_after = b->query_one("SELECT group_concat(rootpage) FROM sqlite_master WHERE name='idx_file_name'",
                                  [](Row& row) { return row.text(0); });
  EXPECT_NE(*roots_before, *roots_after);
  EXPECT_EQ(master(*b), master_before);
  EXPECT_EQ(schema_dump(*b), schema_before);
  EXPECT_EQ(schema_dump(*b), schema_dump(*r));

  EXPECT_EQ(rows_of(*b, "file_records"), rows_of(*r, "file_records"));
  EXPECT_EQ(rows_of(*b, "search_index"), rows_of(*r, "search_index"));
  EXPECT_EQ(rows_of(*b, "file_records").size(), batch.size() + 2);
  // Found by name through the full-text index, by path text through the metadata.
  EXPECT_EQ(search(*b, "title:\"lesson\" AND title:\"17\""), std::vector<std::string>{batch[17].id});
  EXPECT_EQ(search(*b, "\"周测\""), std::vector<std::string>{batch.back().id});
  EXPECT_EQ(search(*b, "\"lesson\"").size(), 600u);
  EXPECT_EQ(search(*b, "\"old\""), search(*r, "\"old\""));
  EXPECT_EQ(check(*b, "PRAGMA integrity_check"), "ok");
  QV_ASSERT_OK(b->exec("INSERT INTO search_index(search_index) VALUES('integrity-check')"));

  // Afterwards the trigger writes the search row of the next insert as before.
  const FileRecord later = record(5000, "/w/later.docx");
  QV_ASSERT_OK(insert_one_by_one(*b, std::span<const FileRecord>(&later, 1)));
  EXPECT_EQ(search(*b, "\"later\""), std::vector<std::string>{later.id});
}

TEST_F(BulkLoadTest, AFailureAnywhereLeavesTablesAndSchemaAsTheyWere) {
  auto b = bulk->lock();
  ASSERT_TRUE(b);
  const auto before = full_dump(*b);
  for (const char* step : {"dropped", "inserted", "indexed", "searchable"}) {
    SCOPED_TRACE(step);
    auto loaded = bulk_insert_file_records(*b, batch, [&](std::string_view at) -> Status {
      if (at == step) return fail(database_write_error("injected"));
      return {};
    });
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, database_write_error("injected").message);
    EXPECT_EQ(full_dump(*b), before);
    EXPECT_FALSE(b->in_transaction());
  }
  // Rows the table refuses: an id it holds already, a second active record of a path
  // (found only when the unique index is built again).
  std::vector<FileRecord> same_id = batch;
  same_id[300].id = record(1, "/w/教学/old.docx").id;
  std::vector<FileRecord> same_path = batch;
  same_path[300].absolute_path = "/w/教学/old.docx";
  for (const auto* refused : {&same_id, &same_path}) {
    EXPECT_FALSE(bulk_insert_file_records(*b, *refused));
    EXPECT_EQ(full_dump(*b), before);
  }
  // Inside an open transaction the load is a savepoint: its failure keeps what the
  // transaction wrote before it.
  auto outer = b->transaction([&](Connection& t) -> Status {
    if (auto s = t.exec("UPDATE file_records SET size_bytes=7 WHERE rowid=1"); !s) return s;
    EXPECT_FALSE(bulk_insert_file_records(t, same_path));
    return {};
  });
  QV_ASSERT_OK(outer);
  EXPECT_EQ(testing::count_rows(*b, "SELECT size_bytes FROM file_records WHERE rowid=1"), 7);
  EXPECT_EQ(testing::count_rows(*b, "SELECT count(*) FROM file_records"), 2);
  {
    auto r = rows->lock();
    ASSERT_TRUE(r);
    EXPECT_EQ(schema_dump(*b), schema_dump(*r));
  }
  // The schema still works: the load goes through now.
  auto loaded = bulk_insert_file_records(*b, batch);
  QV_ASSERT_OK(loaded);
  EXPECT_TRUE(*loaded);
}

// The load writes through a rollback journal; whatever happens, the connection is back
// on the write-ahead log afterwards, and a process killed in the middle of the load
// leaves the file as it was before.
TEST_F(BulkLoadTest, EndsOnTheLogAndAKilledLoadLeavesTheFileAsItWas) {
  {
    auto b = bulk->lock();
    ASSERT_TRUE(b);
    EXPECT_FALSE(bulk_insert_file_records(*b, batch, [](std::string_view at) -> Status {
      if (at == "indexed") return fail(database_write_error("injected"));
      return {};
    }));
    EXPECT_EQ(check(*b, "PRAGMA journal_mode"), "wal");
  }
  const auto before = [&] {
    auto b = bulk->lock();
    return b ? full_dump(*b) : decltype(full_dump(*b)){};
  }();
  const auto path = dir.path() / "bulk.db";
  bulk.reset();  // the journal needs the file to itself
  for (const char* step : {"inserted", "searchable"}) {
    SCOPED_TRACE(step);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      auto db = testing::open_or_die(path);
      if (!db) _exit(3);
      auto c = db->lock();
      if (!c) _exit(3);
      (void)bulk_insert_file_records(*c, batch, [&](std::string_view at) -> Status {
        if (at != step) return {};
        if (check(*c, "PRAGMA journal_mode") != "truncate") _exit(5);
        raise(SIGKILL);
        return {};
      });
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    auto reopened = testing::open_or_die(path);
    ASSERT_TRUE(reopened);
    auto c = reopened->lock();
    ASSERT_TRUE(c);
    EXPECT_EQ(full_dump(*c), before);
    EXPECT_EQ(check(*c, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(check(*c, "PRAGMA integrity_check"), "ok");
  }
  bulk = testing::open_or_die(path);
  ASSERT_TRUE(bulk);
  auto b = bulk->lock();
  ASSERT_TRUE(b);
  auto loaded = bulk_insert_file_records(*b, batch);
  QV_ASSERT_OK(loaded);
  EXPECT_TRUE(*loaded);
  EXPECT_EQ(check(*b, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(check(*b, "PRAGMA integrity_check"), "ok");
}

TEST_F(BulkLoadTest, AnotherSearchTriggerLeavesTheRowsToTheCaller) {
  auto b = bulk->lock();
  ASSERT_TRUE(b);
  QV_ASSERT_OK(b->exec(
      "DROP TRIGGER trg_search_file_insert;"
      "CREATE TRIGGER trg_search_file_insert AFTER INSERT ON file_records BEGIN "
      "INSERT INTO search_index(entity_type,entity_id,title,body,metadata) VALUES('file', new.id, new.file_name, '', ''); "
      "END"));
  const auto before = full_dump(*b);
  auto loaded = bulk_insert_file_records(*b, batch);
  QV_ASSERT_OK(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_EQ(full_dump(*b), before);
}

}  // namespace
}  // namespace qv::storage
