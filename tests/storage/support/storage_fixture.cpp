/*
 * Implements the storage test helpers over a Connection. On failure, each query helper records the
 * failure with EXPECT and returns an empty or sentinel result instead of stopping, so a dump
 * comparison still reports its difference. Dumps are sorted or ordered by name, so two databases
 * with the same contents compare equal line by line.
 */
#include "storage/support/storage_fixture.hpp"

#include <algorithm>
#include <cstdlib>

namespace qv::storage::testing {

std::shared_ptr<Database> open_or_die(const std::filesystem::path& path) {
  auto db = Database::open(path);
  if (!db) {
    ADD_FAILURE() << "open failed: " << db.error().code << " "
                  << (db.error().details ? db.error().details->dump() : "");
    return nullptr;
  }
  return *db;
}

namespace {
std::vector<std::string> all_texts(Connection& c, const std::string& sql) {
  auto rows = c.query_all(sql, [](Row& r) { return r.text(0); });
  EXPECT_TRUE(rows.has_value()) << sql;
  return rows ? *rows : std::vector<std::string>{};
}
}  // namespace

std::vector<std::string> schema_dump(Connection& c) {
  // coalesce keeps an object with a null sql column, such as an automatic index, from turning the
  // whole concatenated line into NULL.
  return all_texts(c,
                   "SELECT type || ' ' || name || ' ' || tbl_name || ': ' || coalesce(sql, '') FROM sqlite_master "
                   "ORDER BY type, name");
}

std::vector<std::string> table_dump(Connection& c, const std::string& table) {
  // Table names come from sqlite_master of the test's own database.
  auto st = c.prepare("SELECT * FROM \"" + table + "\"");
  EXPECT_TRUE(st.has_value());
  std::vector<std::string> out;
  if (!st) return out;
  for (;;) {
    auto more = st->step();
    EXPECT_TRUE(more.has_value());
    if (!more || !*more) break;
    std::string line;
    for (int i = 0; i < st->column_count(); ++i) {
      // Nulls print as NULL and every other value as the column's raw bytes, so an empty string
      // and a null stay distinct.
      if (st->column_is_null(i)) {
        line += "NULL|";
        continue;
      }
      auto blob = st->column_blob(i);
      // "?" marks a column whose bytes could not be read.
      line += blob ? std::string(blob->begin(), blob->end()) : std::string("?");
      line += '|';
    }
    out.push_back(std::move(line));
  }
  // Sorted because SELECT * without ORDER BY has no fixed row order.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> full_dump(Connection& c) {
  auto out = schema_dump(c);
  for (const auto& t : all_texts(c, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    for (auto& row : table_dump(c, t)) out.push_back(t + ": " + row);
  }
  return out;
}

std::vector<std::string> object_names(Connection& c, const std::string& type) {
  auto rows = c.query_all(
      "SELECT name FROM sqlite_master WHERE type=?1 AND name NOT LIKE 'sqlite_%' "
      "AND name NOT LIKE 'search_index_%' ORDER BY name",
      [](Row& r) { return r.text(0); }, type);
  EXPECT_TRUE(rows.has_value());
  return rows ? *rows : std::vector<std::string>{};
}

std::int64_t count_rows(Connection& c, const std::string& sql) {
  auto n = c.query_one(sql, [](Row& r) { return r.i64(0); });
  EXPECT_TRUE(n.has_value()) << sql;
  // -1 signals a failed query, since no count can be negative.
  return n ? *n : -1;
}

}  // namespace qv::storage::testing
