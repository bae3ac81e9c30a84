#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "storage/database.hpp"
#include "storage/support/storage_fixture.hpp"

namespace qv::storage {
namespace {

using testing::StorageTest;
using testing::TempDir;

// Returns an empty string when no detail text is present, so a find in expect_database_error
// reports a mismatch instead of throwing.
std::string database_error_text(const AppError& e) {
  return e.details && e.details->contains("databaseError") ? e.details->at("databaseError").get<std::string>() : "";
}

// Every database failure shares this code, fixed message and retryable flag. Only the detail text
// tells them apart, so tests match a fragment of it.
void expect_database_error(const AppError& e, const std::string& text_part) {
  EXPECT_EQ(e.code, "DATABASE_WRITE_FAILED");
  EXPECT_EQ(e.message, "本地数据库操作失败，真实文件未被标记为成功。");
  EXPECT_TRUE(e.retryable);
  EXPECT_NE(database_error_text(e).find(text_part), std::string::npos) << database_error_text(e);
}

class DatabaseTest : public StorageTest {};

TEST_F(DatabaseTest, ConnectionCarriesItsPragmas) {
  auto c = lock();
  auto pragma = [&](const char* sql) {
    auto v = c.query_one(sql, [](Row& r) { return r.text(0); });
    EXPECT_TRUE(v.has_value()) << sql;
    return v.value_or("");
  };
  auto pragma_int = [&](const char* sql) { return c.query_one(sql, [](Row& r) { return r.i64(0); }).value_or(-1); };
  EXPECT_EQ(pragma_int("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(pragma("PRAGMA journal_mode"), "wal");
  // synchronous reads back as a number, and 2 is FULL. busy_timeout is in milliseconds.
  EXPECT_EQ(pragma_int("PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(pragma_int("PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(db->path(), dir.path() / "app.db");
}

TEST(DatabaseOpen, UnopenableFileIsADatabaseError) {
  TempDir dir;
  // The parent folder does not exist, so SQLite cannot create the file.
  auto db = Database::open(dir.path() / "no-such-folder" / "app.db");
  ASSERT_FALSE(db.has_value());
  expect_database_error(db.error(), "unable to open");
}

TEST(DatabaseOpen, ANonDatabaseFileIsRefusedAndStaysAsItWas) {
  TempDir dir;
  const auto path = dir.path() / "app.db";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string junk(4096, 'x');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  auto db = Database::open(path);
  ASSERT_FALSE(db.has_value());
  expect_database_error(db.error(), "not a database");
  // The size is unchanged at 4096, so the refused open neither truncated nor rewrote the file.
  EXPECT_EQ(std::filesystem::file_size(path), 4096u);
}

TEST_F(DatabaseTest, SecondLockOnTheSameThreadFailsAtOnce) {
  {
    auto first = db->lock();
    ASSERT_TRUE(first.has_value());
    const auto started = std::chrono::steady_clock::now();
    auto second = db->lock();
    ASSERT_FALSE(second.has_value());
    // The same-thread relock fails within a second. It neither deadlocks nor waits out the busy
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    expect_database_error(second.error(), "already locked by this thread");
    // The first hold is still good.
    EXPECT_TRUE(first->exec("SELECT 1").has_value());
  }
  // Once it is dropped the lock can be taken again.
  EXPECT_TRUE(db->lock().has_value());
}

TEST_F(DatabaseTest, AnotherThreadWaitsForTheHolder) {
  std::atomic<bool> released{false};
  std::optional<Connection> held;
  {
    auto c = db->lock();
    ASSERT_TRUE(c.has_value());
    // The connection is moved into an optional outside the scope, so the lock stays held after the
    // Result goes away.
    held.emplace(std::move(*c));
  }
  auto other = std::async(std::launch::async, [&] {
    auto c = db->lock();
    return c.has_value() && released.load();
  });
  // After 50 ms the other thread must still be waiting. released is set before reset, so a true
  // result proves the lock came only after release.
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  released = true;
  held.reset();
  EXPECT_TRUE(other.get());
}

TEST_F(DatabaseTest, HolderLeavingByExceptionPoisonsTheLock) {
  // Leaving the scope by exception while holding the connection poisons the Database. Every later
  // lock, also through lock_connection, then fails as DATABASE_CORRUPTED, not retryable and
  // without details.
  try {
    auto c = db->lock();
    ASSERT_TRUE(c.has_value());
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto c = db->lock();
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().code, "DATABASE_CORRUPTED");
  EXPECT_EQ(c.error().message, "数据库连接状态异常，未继续操作真实文件。");
  EXPECT_FALSE(c.error().retryable);
  EXPECT_FALSE(c.error().details.has_value());
  EXPECT_EQ(lock_connection(*db).error().code, "DATABASE_CORRUPTED");
}

TEST_F(DatabaseTest, TransactionCommitsOrRollsBackWhole) {
  auto c = lock();
  QV_ASSERT_OK(c.exec("CREATE TABLE t(v TEXT UNIQUE)"));
  auto ok = c.transaction([](Connection& tx) -> Status {
    if (auto r = tx.run("INSERT INTO t VALUES(?1)", "a"); !r) return fail(r.error());
    return {};
  });
  QV_ASSERT_OK(ok);
  // "b" goes in, then the duplicate "a" fails. The whole transaction rolls back, leaving only the
  // first "a" and no open transaction. A Result<int> body works as well as Status.
  auto failed = c.transaction([](Connection& tx) -> Result<int> {
    if (auto r = tx.run("INSERT INTO t VALUES(?1)", "b"); !r) return fail(r.error());
    if (auto r = tx.run("INSERT INTO t VALUES(?1)", "a"); !r) return fail(r.error());  // duplicate
    return 1;
  });
  ASSERT_FALSE(failed.has_value());
  expect_database_error(failed.error(), "UNIQUE constraint failed: t.v");
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(testing::count_rows(c, "SELECT count(*) FROM t"), 1);
}

TEST_F(DatabaseTest, NestedTransactionRollsBackOnlyItsOwnPart) {
  auto c = lock();
  QV_ASSERT_OK(c.exec("CREATE TABLE t(v TEXT)"));
  auto outer = c.transaction([](Connection& tx) -> Status {
    if (auto r = tx.run("INSERT INTO t VALUES('outer')"); !r) return fail(r.error());
    // The nested call is a savepoint. Its failure undoes only "inner", and the outer transaction
    // stays open and commits "outer".
    auto inner = tx.transaction([](Connection& t2) -> Status {
      if (auto r = t2.run("INSERT INTO t VALUES('inner')"); !r) return fail(r.error());
      return fail(app_error("X", "inner failed", false));
    });
    EXPECT_FALSE(inner.has_value());
    EXPECT_TRUE(tx.in_transaction());
    return {};
  });
  QV_ASSERT_OK(outer);
  EXPECT_EQ(testing::table_dump(c, "t"), std::vector<std::string>{"outer|"});
}

TEST_F(DatabaseTest, DroppingAConnectionInsideATransactionRollsItBack) {
  {
    auto c = lock();
    QV_ASSERT_OK(c.exec("CREATE TABLE t(v TEXT)"));
    // BEGIN issued through exec is left open. Dropping the connection must roll it back, so the
    // next holder sees no rows.
    QV_ASSERT_OK(c.exec("BEGIN; INSERT INTO t VALUES('x');"));
    ASSERT_TRUE(c.in_transaction());
  }
  auto c = lock();
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(testing::count_rows(c, "SELECT count(*) FROM t"), 0);
}

TEST_F(DatabaseTest, QueriesMapRowsAndReportTheirFailures) {
  auto c = lock();
  QV_ASSERT_OK(c.exec("CREATE TABLE t(id INTEGER, name TEXT, score REAL, data BLOB)"));
  // run binds int, text, double and an empty byte span. The second insert binds int64, an empty
  // optional and nullptr, both stored as NULL. last_insert_rowid and changes then describe that
  // second insert.
  QV_ASSERT_OK(c.run("INSERT INTO t VALUES(?1, ?2, ?3, ?4)", 1, "一", 1.5, std::span<const std::uint8_t>()));
  QV_ASSERT_OK(c.run("INSERT INTO t VALUES(?1, ?2, ?3, ?4)", std::int64_t{2}, std::optional<std::string>(), 2,
                     nullptr));
  EXPECT_EQ(c.last_insert_rowid(), 2);
  EXPECT_EQ(c.changes(), 1);

  auto names = c.query_all("SELECT name FROM t ORDER BY id", [](Row& r) { return r.opt_text(0); });
  QV_ASSERT_OK(names);
  EXPECT_EQ(*names, (std::vector<std::optional<std::string>>{"一", std::nullopt}));
  auto score = c.query_one("SELECT score FROM t WHERE id=?1", [](Row& r) { return r.f64(0); }, 2);
  QV_ASSERT_OK(score);
  EXPECT_EQ(*score, 2.0);

  // query_one treats no row as an error with its own detail text. query_opt turns the same miss
  // into an empty optional.
  auto none = c.query_one("SELECT name FROM t WHERE id=?1", [](Row& r) { return r.text(0); }, 99);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(database_error_text(none.error()), "Query returned no rows");
  auto opt = c.query_opt("SELECT name FROM t WHERE id=?1", [](Row& r) { return r.text(0); }, 99);
  QV_ASSERT_OK(opt);
  EXPECT_FALSE(opt->has_value());

  // Wrong storage types fail the whole query: NULL where text is needed, text as integer.
  auto null_text = c.query_all("SELECT name FROM t ORDER BY id", [](Row& r) { return r.text(0); });
  ASSERT_FALSE(null_text.has_value());
  expect_database_error(null_text.error(), "Invalid column type Null at index: 0, name: name");
  // Text read as an integer fails instead of converting.
  auto text_int = c.query_one("SELECT name FROM t WHERE id=1", [](Row& r) { return r.i64(0); });
  ASSERT_FALSE(text_int.has_value());
  expect_database_error(text_int.error(), "Invalid column type Text");

  // A mapping function may fail on its own.
  auto mapped = c.query_one("SELECT id FROM t WHERE id=1", [](Row&) -> Result<int> {
    return fail(app_error("X", "mapper refused", false));
  });
  ASSERT_FALSE(mapped.has_value());
  EXPECT_EQ(mapped.error().code, "X");
}

TEST_F(DatabaseTest, PrepareAndBindFailuresAreDatabaseErrors) {
  auto c = lock();
  auto bad = c.prepare("SELEC 1");
  ASSERT_FALSE(bad.has_value());
  expect_database_error(bad.error(), "syntax error");
  // Prepare refuses text holding two statements. A single statement followed by ";" and a newline
  // is accepted.
  auto two = c.prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(two.has_value());
  expect_database_error(two.error(), "more than one statement");
  EXPECT_TRUE(c.prepare("SELECT 1;\n").has_value());
  auto missing = c.run("SELECT * FROM no_such_table");
  ASSERT_FALSE(missing.has_value());
  expect_database_error(missing.error(), "no such table");
  auto st = c.prepare("SELECT ?1");
  ASSERT_TRUE(st.has_value());
  // An out-of-range bind index is not reported at bind(). The error surfaces on the following
  // step().
  st->bind(2, "out of range");
  auto stepped = st->step();
  ASSERT_FALSE(stepped.has_value());
  expect_database_error(stepped.error(), "range");
}

TEST_F(DatabaseTest, BoundTextIsNeverSql) {
  auto c = lock();
  QV_ASSERT_OK(c.exec("CREATE TABLE t(v TEXT)"));
  // The text is bound as a value. It is stored verbatim, and the table survives.
  const std::string hostile = "x'); DROP TABLE t; --";
  QV_ASSERT_OK(c.run("INSERT INTO t VALUES(?1)", hostile));
  auto v = c.query_one("SELECT v FROM t", [](Row& r) { return r.text(0); });
  QV_ASSERT_OK(v);
  EXPECT_EQ(*v, hostile);
}

TEST_F(DatabaseTest, HasColumnComparesNamesExactly) {
  auto c = lock();
  QV_ASSERT_OK(c.exec("CREATE TABLE t(Title TEXT, body TEXT)"));
  // Column names compare case-sensitively, and a missing table answers false instead of an error.
  EXPECT_EQ(has_column(c, "t", "Title"), true);
  EXPECT_EQ(has_column(c, "t", "title"), false);
  EXPECT_EQ(has_column(c, "t", "body"), true);
  EXPECT_EQ(has_column(c, "no_such_table", "body"), false);
}

TEST_F(DatabaseTest, AFailedOperationReleasesTheLock) {
  {
    auto c = lock();
    // The failed run leaves the lock to be released when c goes out of scope, so the other
    // thread's lock must succeed.
    EXPECT_FALSE(c.run("INSERT INTO no_such_table VALUES(1)").has_value());
  }
  auto other = std::async(std::launch::async, [&] { return db->lock().has_value(); });
  EXPECT_TRUE(other.get());
}

TEST_F(DatabaseTest, TheConnectionOutlivesTheOpeningHandleWhileShared) {
  // Copies of the shared pointer keep the Database and its connection alive after the first handle
  // is reset. The seeded greeting_quotes table still reads 100 rows.
  auto second = db;
  db.reset();
  auto c = second->lock();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(testing::count_rows(*c, "SELECT count(*) FROM greeting_quotes"), 100);
}

}  // namespace
}  // namespace qv::storage
