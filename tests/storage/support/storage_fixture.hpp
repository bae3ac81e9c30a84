#pragma once
// Helpers of the storage tests: a temporary folder removed afterwards, databases opened
// in it, and plain dumps of a database's schema and rows for comparisons.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/database.hpp"
#include "support/test_folder.hpp"

namespace qv::storage::testing {

using ::qv::testing::TempDir;

// Opens (and migrates) `path`, failing the test on an error.
std::shared_ptr<Database> open_or_die(const std::filesystem::path& path);

// "type name tbl_name: sql" of every object in sqlite_master (FTS5 shadow tables
// included), sorted.
std::vector<std::string> schema_dump(Connection& c);
// Every row of `table` as "col=value|col=value" texts, sorted.
std::vector<std::string> table_dump(Connection& c, const std::string& table);
// Schema plus the rows of every ordinary table.
std::vector<std::string> full_dump(Connection& c);
// Names of the objects of one type ("table", "index", "trigger"), sorted; the automatic
// indexes and the FTS5 shadow tables are left out.
std::vector<std::string> object_names(Connection& c, const std::string& type);
std::int64_t count_rows(Connection& c, const std::string& sql);

// A database fixture: a fresh, migrated database in a temporary folder.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override { db = open_or_die(dir.path() / "app.db"); }
  Connection lock() {
    auto c = db->lock();
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  TempDir dir;
  std::shared_ptr<Database> db;
};

#define QV_ASSERT_OK(expr)                                                    \
  do {                                                                        \
    auto&& qv_result_ = (expr);                                               \
    ASSERT_TRUE(qv_result_.has_value()) << qv_result_.error().code << " "     \
                                        << qv_result_.error().message << " "  \
                                        << (qv_result_.error().details ? qv_result_.error().details->dump() : ""); \
  } while (0)

}  // namespace qv::storage::testing
