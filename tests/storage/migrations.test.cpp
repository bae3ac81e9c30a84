/*
 * Tests the schema migrations that Database::open runs. It covers the fixed list of 21 built-in
 * scripts, the register rows in schema_migrations, seeded settings and quotes, and upgrades of
 * databases built with only the first k scripts. It also covers guard columns that skip a script,
 * rollback of a single script on an injected failure, and repair of old reminder data. Helpers
 * open a database with a chosen prefix of the script list and compare schema dumps against a fully
 * migrated database.
 */
#include <gtest/gtest.h>

#include <utility>

#include "storage/migrations.hpp"
#include "storage/support/storage_fixture.hpp"

namespace qv::storage {
namespace {

using testing::count_rows;
using testing::full_dump;
using testing::open_or_die;
using testing::schema_dump;
using testing::TempDir;

// Returns version and name for each register row, ordered by version; on failure it records it and
// returns an empty list.
std::vector<std::pair<std::int64_t, std::string>> register_rows(Connection& c) {
  auto rows = c.query_all("SELECT version, name FROM schema_migrations ORDER BY version",
                          [](Row& r) { return std::pair{r.i64(0), r.text(1)}; });
  EXPECT_TRUE(rows.has_value());
  return rows.value_or(std::vector<std::pair<std::int64_t, std::string>>{});
}

// Returns an empty dump when the lock fails, after recording the failure.
std::vector<std::string> schema_of(const std::shared_ptr<Database>& db) {
  auto c = db->lock();
  EXPECT_TRUE(c.has_value());
  return c ? schema_dump(*c) : std::vector<std::string>{};
}

// The schema of a database that ran every script, for comparisons.
const std::vector<std::string>& fresh_schema() {
  // Built once for the whole test program by a static initializer; every upgraded database must
  // match it.
  static const std::vector<std::string> schema = [] {
    TempDir dir;
    return schema_of(open_or_die(dir.path() / "fresh.db"));
  }();
  return schema;
}

// Runs only scripts 1 to k. k of 0 opens the file without running any script.
std::shared_ptr<Database> open_with_first_scripts(const std::filesystem::path& path, std::size_t k) {
  MigrationOptions options;
  options.scripts = builtin_migrations().first(k);
  auto db = Database::open(path, options);
  EXPECT_TRUE(db.has_value());
  return db.value_or(nullptr);
}

TEST(Migrations, ScriptListHasItsFixedOrderAndEveryScriptIsCompiledIn) {
  const auto scripts = builtin_migrations();
  ASSERT_EQ(scripts.size(), 21u);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(scripts[i].order, static_cast<int>(i + 1));
    EXPECT_FALSE(scripts[i].sql.empty()) << "script " << i + 1;
    // A script has both a guard table and a guard column, or neither.
    EXPECT_EQ(scripts[i].guard_table.empty(), scripts[i].guard_column.empty());
  }
  // Scripts 10 and 18 have no version, so they add no register row. This is why a new database has
  // 19 rows, with versions 10 and 18 absent.
  EXPECT_FALSE(scripts[9].version.has_value());
  EXPECT_FALSE(scripts[17].version.has_value());
}

TEST(Migrations, NewDatabaseGetsNineteenRegisterRows) {
  TempDir dir;
  auto db = open_or_die(dir.path() / "app.db");
  auto c = db->lock();
  ASSERT_TRUE(c.has_value());
  const std::vector<std::pair<std::int64_t, std::string>> expected{
      {1, "p0_minimum"},
      {2, "p0_office_preferences"},
      {3, "p0_performance_prototype"},
      {4, "p0_ai_prototype"},
      {5, "phase1_product_model"},
      {6, "phase2_local_workflow"},
      {7, "phase3_ai_assistant"},
      {8, "rc2_functional_completion"},
      {9, "rc2_round1_closure"},
      {11, "meeting_research"},
      {12, "notification_category"},
      {13, "personal_profile_contract"},
      {14, "schedule_repository"},
      {15, "personal_profile_center"},
      {16, "student_awards"},
      {17, "greeting_quotes_100"},
      {19, "rs1_import_cleanup"},
      {20, "rs10_backup_metadata"},
      {21, "ai_specialist_conversations"},
  };
  EXPECT_EQ(register_rows(*c), expected);
  // Every applied_at has the millisecond UTC timestamp form.
  EXPECT_EQ(count_rows(*c,
                       "SELECT count(*) FROM schema_migrations WHERE applied_at GLOB "
                       "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'"),
            19);
}

TEST(Migrations, ReopeningAnUpToDateDatabaseChangesNothing) {
  TempDir dir;
  const auto path = dir.path() / "app.db";
  std::vector<std::string> before;
  {
    auto db = open_or_die(path);
    auto c = db->lock();
    ASSERT_TRUE(c.has_value());
    before = full_dump(*c);
  }
  // Two more opens leave the whole dump unchanged and add no defaultImportMode setting.
  for (int i = 0; i < 2; ++i) {
    auto db = open_or_die(path);
    auto c = db->lock();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(full_dump(*c), before) << "open " << i + 2;
    EXPECT_EQ(count_rows(*c, "SELECT count(*) FROM app_settings WHERE key='defaultImportMode'"), 0);
  }
}

TEST(Migrations, SeedsKeepTheTeachersValuesAndComeBackWhenMissing) {
  TempDir dir;
  const auto path = dir.path() / "app.db";
  {
    auto db = open_or_die(path);
    auto c = db->lock();
    ASSERT_TRUE(c.has_value());
    // Changes one seeded setting, deletes another, and deletes one seeded quote before reopening.
    QV_ASSERT_OK(c->run("UPDATE app_settings SET value_json='\"dark\"' WHERE key='theme'"));
    QV_ASSERT_OK(c->run("DELETE FROM app_settings WHERE key='uiScale'"));
    QV_ASSERT_OK(c->run("DELETE FROM greeting_quotes WHERE id='builtin-50'"));
  }
  auto db = open_or_die(path);
  auto c = db->lock();
  ASSERT_TRUE(c.has_value());
  auto value = [&](const char* key) {
    return c->query_one("SELECT value_json FROM app_settings WHERE key=?1", [](Row& r) { return r.text(0); }, key)
        .value_or("?");
  };
  // The changed value survives the reopen; the deleted setting and the deleted quote are seeded
  // again.
  EXPECT_EQ(value("theme"), "\"dark\"");
  EXPECT_EQ(value("uiScale"), "100");
  EXPECT_EQ(count_rows(*c, "SELECT count(*) FROM greeting_quotes"), 100);
}

TEST(Migrations, OlderDatabasesReachTheFullSchema) {
  // Each prefix length from 1 to 20 is built and then reopened with all scripts. Each must reach
  // the fresh schema, 19 register rows, 100 quotes and 11 settings.
  for (std::size_t k = 1; k < builtin_migrations().size(); ++k) {
    SCOPED_TRACE("built with scripts 1.." + std::to_string(k));
    TempDir dir;
    const auto path = dir.path() / "app.db";
    // Drops the first handle before the same file is opened with all scripts.
    open_with_first_scripts(path, k).reset();
    auto db = open_or_die(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(schema_of(db), fresh_schema());
    auto c = db->lock();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(register_rows(*c).size(), 19u);
    EXPECT_EQ(count_rows(*c, "SELECT count(*) FROM greeting_quotes"), 100);
    EXPECT_EQ(count_rows(*c, "SELECT count(*) FROM app_settings"), 11);
  }
}

TEST(Migrations, RowsOfAnOlderDatabaseGetTheNewColumnsAndTriggers) {
  TempDir dir;
  const auto path = dir.path() / "app.db";
  {
    // The rows are written with only the first 8 scripts, before the category and title columns
    // exist.
    auto old = open_with_first_scripts(path, 8);
    auto c = old->lock();
    ASSERT_TRUE(c.has_value());
    QV_ASSERT_OK(c->run(
        "INSERT INTO notifications(id,title,type,body,saved_at,created_at,updated_at) "
        "VALUES('n1','教研通知','meeting',NULL,'t','t','t')"));
    QV_ASSERT_OK(c->run("INSERT INTO personal_notes(id,content,created_at,updated_at) VALUES('p1','旧笔记','t','t')"));
  }
  auto db = open_or_die(path);
  auto c = db->lock();
  ASSERT_TRUE(c.has_value());
  // The upgrade gives old rows the new columns as NULL.
  EXPECT_EQ(count_rows(*c, "SELECT count(*) FROM notifications WHERE id='n1' AND category IS NULL"), 1);
  EXPECT_EQ(count_rows(*c, "SELECT count(*) FROM personal_notes WHERE id='p1' AND title IS NULL"), 1);
  // The entry written before the rewrite keeps its old form; the next change uses the new one.
  QV_ASSERT_OK(c->run("UPDATE notifications SET category='competition' WHERE id='n1'"));
  QV_ASSERT_OK(c->run("UPDATE personal_notes SET content='新内容' WHERE id='p1'"));
  auto entry = [&](const char* id) {
    return c
        ->query_one("SELECT title || '|' || metadata FROM search_index WHERE entity_id=?1",
                    [](Row& r) { return r.text(0); }, id)
        .value_or("?");
  };
  // After the update, the search entry holds the title plus the category as metadata. The untitled
  // note gets the fixed fallback title and empty metadata.
  EXPECT_EQ(entry("n1"), "教研通知|competition");
  EXPECT_EQ(entry("p1"), "无标题笔记|");
}

TEST(Migrations, AGuardColumnSkipsItsScriptWithTheRegisterRow) {
  TempDir dir;
  const auto path = dir.path() / "app.db";
  {
    auto old = open_with_first_scripts(path, 8);
    auto c = old->lock();
    ASSERT_TRUE(c.has_value());
    // With title already present, the guard makes script 9 skip entirely. It adds no register row,
    // leaves 18 rows, and does not create its reminder index.
    QV_ASSERT_OK(c->exec("ALTER TABLE personal_notes ADD COLUMN title TEXT"));
  }
  auto db = open_or_die(path);
  auto c = db->lock();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(count_rows(*c, "SELECT count(*) FROM schema_migrations WHERE version=9"), 0);
  EXPECT_EQ(count_rows(*c, "SELECT count(*) FROM schema_migrations"), 18);
  EXPECT_EQ(count_rows(*c, "SELECT count(*) FROM sqlite_master WHERE name='idx_one_active_target_reminder'"), 0);
}

// Each script runs in one transaction: a failure anywhere inside it leaves the database
// exactly as the scripts before it left it, and the next open completes the schema.
TEST(Migrations, AFailureInsideAScriptRollsBackThatScriptOnly) {
  // The chosen orders include the first script, the unversioned scripts 10 and 18, and the last
  // script.
  for (int order : {1, 3, 5, 6, 9, 10, 12, 15, 17, 18, 19, 20, 21}) {
    SCOPED_TRACE("failure in script " + std::to_string(order));
    TempDir dir;
    const auto path = dir.path() / "app.db";
    MigrationOptions options;
    // Makes the script with this order fail by reading a table that does not exist.
    options.fail_in_order = order;
    auto failed = Database::open(path, options);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, "DATABASE_WRITE_FAILED");
    EXPECT_EQ(failed.error().details->at("databaseError"), "no such table: qv_injected_migration_failure");

    // Compare with a database that ran only the scripts before the failing one.
    std::vector<std::string> expected_schema;
    std::vector<std::pair<std::int64_t, std::string>> expected_register;
    std::int64_t expected_quotes = 0;
    {
      // The reference database ran only the scripts before the failing one.
      auto reference = open_with_first_scripts(dir.path() / "reference.db", static_cast<std::size_t>(order - 1));
      auto c = reference->lock();
      ASSERT_TRUE(c.has_value());
      expected_schema = schema_dump(*c);
      // Register rows are compared only when at least one script ran, and quote counts only when
      // at least five did.
      if (order > 1) {
        expected_register = register_rows(*c);
        if (order > 5) expected_quotes = count_rows(*c, "SELECT count(*) FROM greeting_quotes");
      }
    }
    {
      auto raw = open_with_first_scripts(path, 0);  // opens without running any script
      ASSERT_TRUE(raw);
      auto c = raw->lock();
      ASSERT_TRUE(c.has_value());
      EXPECT_EQ(schema_dump(*c), expected_schema);
      if (order > 1) {
        EXPECT_EQ(register_rows(*c), expected_register);
      }
      if (order > 5) {
        EXPECT_EQ(count_rows(*c, "SELECT count(*) FROM greeting_quotes"), expected_quotes);
      }
    }
    // A normal open then runs the missing scripts and reaches the full schema.
    auto repaired = open_or_die(path);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(schema_of(repaired), fresh_schema());
  }
}

TEST(Migrations, ReplacedReminderIndexStaysRemovedAtLaterOpens) {
  TempDir dir;
  const auto path = dir.path() / "app.db";
  // Opens twice, so that the later open has to leave the removed index gone.
  open_or_die(path).reset();
  auto db = open_or_die(path);
  auto c = db->lock();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(count_rows(*c, "SELECT count(*) FROM sqlite_master WHERE name='idx_one_active_notification_reminder'"), 0);
  EXPECT_EQ(count_rows(*c, "SELECT count(*) FROM sqlite_master WHERE name='idx_one_active_target_reminder'"), 1);
}

// An older database may hold two live reminders of one task; the new one-live-reminder
// index still gets made, the newest reminder of each target stays live.
TEST(Migrations, SeveralLiveRemindersOfOneTargetKeepOnlyTheNewest) {
  TempDir dir;
  const auto path = dir.path() / "app.db";
  {
    auto old = open_with_first_scripts(path, 8);
    auto c = old->lock();
    ASSERT_TRUE(c.has_value());
    // t1 has three reminders in three states, t2 has one scheduled reminder, and r5 is already
    // cancelled.
    for (const char* values : {"('r1','task','t1','2026-01-01T08:00:00.000Z','scheduled')",
                               "('r2','task','t1','2026-01-02T08:00:00.000Z','snoozed')",
                               "('r3','task','t1','2026-01-03T08:00:00.000Z','triggered')",
                               "('r4','task','t2','2026-01-04T08:00:00.000Z','scheduled')",
                               "('r5','notification','n1','2026-01-05T08:00:00.000Z','cancelled')"}) {
      // A SELECT over VALUES uses SQLite's column1 to column5 names for the tuple.
      QV_ASSERT_OK(c->exec(std::string("INSERT INTO reminders(id,target_type,target_id,scheduled_at,state,created_at,"
                                       "updated_at) SELECT column1,column2,column3,column4,column5,'t','t' FROM (VALUES") +
                           values + ")"));
    }
  }
  auto db = open_or_die(path);
  auto c = db->lock();
  ASSERT_TRUE(c.has_value());
  auto states = c->query_all("SELECT id || ':' || state FROM reminders ORDER BY id", [](Row& r) { return r.text(0); });
  ASSERT_TRUE(states.has_value());
  // For t1, r3 keeps its triggered state, and r2 is the newest of the scheduled or snoozed
  // reminders and stays snoozed. The older scheduled r1 is cancelled. t2's single reminder and the
  // cancelled r5 are untouched.
  EXPECT_EQ(*states, (std::vector<std::string>{"r1:cancelled", "r2:snoozed", "r3:triggered", "r4:scheduled",
                                               "r5:cancelled"}));
  EXPECT_EQ(count_rows(*c, "SELECT count(*) FROM sqlite_master WHERE name='idx_one_active_target_reminder'"), 1);
}

}  // namespace
}  // namespace qv::storage
