#include "storage/bulk_load.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

namespace qv::storage {

namespace {

std::atomic<std::size_t> g_min_rows{5000};

// The search trigger as the migrations make it; the load writes the same rows with one
// statement, so it only runs while the trigger is exactly this.
constexpr std::string_view kSearchTrigger = "trg_search_file_insert";
constexpr std::string_view kSearchTriggerSql =
    "CREATE TRIGGER trg_search_file_insert AFTER INSERT ON file_records BEGIN\n"
    "  INSERT INTO search_index(entity_type,entity_id,title,body,metadata)\n"
    "  VALUES('file', new.id, new.file_name, '', coalesce(new.absolute_path,'') || ' ' || "
    "coalesce(new.owner_type,''));\n"
    "END";
// What the trigger writes for a row, for every row above a rowid, in rowid order (the
// order the trigger would have met them in, so the search rows get the same rowids).
constexpr std::string_view kSearchRows =
    "INSERT INTO search_index(entity_type,entity_id,title,body,metadata) "
    "SELECT 'file', id, file_name, '', coalesce(absolute_path,'') || ' ' || coalesce(owner_type,'') "
    "FROM file_records WHERE rowid > ?1 ORDER BY rowid";
constexpr std::string_view kInsertInto =
    "INSERT INTO file_records(id, source_type, workspace_id, bound_directory_id, absolute_path, relative_path, "
    "file_name, extension, size_bytes, modified_at_fs, created_at_fs, owner_type, owner_id, is_directory, "
    "last_seen_at, created_at, updated_at)";

struct SchemaObject {
  std::string name;
  std::string sql;
};

// Identifiers come from sqlite_master of this database; quoted all the same.
std::string identifier(std::string_view name) {
  std::string out = "\"";
  for (const char ch : name) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

AppError library_error(sqlite3* h) { return database_write_error(sqlite3_errmsg(h)); }

// The rows go in through the library directly, many to a statement: values are bound
// without a copy, and one run of a statement per row (each with its own statement
// journal) would cost about twice the insert itself.
constexpr std::size_t kRowsPerStatement = 256;

std::string insert_sql(std::size_t rows) {
  std::string sql(kInsertInto);
  for (std::size_t i = 0; i < rows; ++i) sql.append(i ? ",(" : " VALUES(").append("?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  return sql;
}

Status insert_rows(Connection& c, std::span<const FileRecord> rows) {
  sqlite3* h = c.handle();
  using Stmt = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;
  const auto prepare = [&](std::size_t n) -> Result<Stmt> {
    const std::string sql = insert_sql(n);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
      return fail(library_error(h));
    }
    return Stmt(raw, sqlite3_finalize);
  };
  const auto run = [&](sqlite3_stmt* raw, std::span<const FileRecord> part) -> Status {
    int at = 0;
    const auto text = [&](std::string_view v) {
      sqlite3_bind_text64(raw, ++at, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
    };
    const auto opt_text = [&](const std::optional<std::string>& v) {
      if (v) text(*v);
      else sqlite3_bind_null(raw, ++at);
    };
    for (const FileRecord& r : part) {
      text(r.id);
      text(r.source_type);
      opt_text(r.workspace_id);
      opt_text(r.bound_directory_id);
      text(r.absolute_path);
      opt_text(r.relative_path);
      text(r.file_name);
      opt_text(r.extension);
      if (r.size_bytes) sqlite3_bind_int64(raw, ++at, *r.size_bytes);
      else sqlite3_bind_null(raw, ++at);
      opt_text(r.modified_at_fs);
      opt_text(r.created_at_fs);
      text(r.owner_type);
      opt_text(r.owner_id);
      sqlite3_bind_int64(raw, ++at, r.is_directory ? 1 : 0);
      opt_text(r.last_seen_at);
      text(r.created_at);
      text(r.updated_at);
    }
    if (sqlite3_step(raw) != SQLITE_DONE) {
      AppError e = library_error(h);
      sqlite3_reset(raw);
      return fail(std::move(e));
    }
    sqlite3_reset(raw);
    return {};
  };
  const std::size_t full = rows.size() / kRowsPerStatement * kRowsPerStatement;
  if (full) {
    auto st = prepare(kRowsPerStatement);
    if (!st) return fail(st.error());
    for (std::size_t at = 0; at < full; at += kRowsPerStatement) {
      if (auto s = run(st->get(), rows.subspan(at, kRowsPerStatement)); !s) return s;
    }
  }
  if (full < rows.size()) {
    auto st = prepare(rows.size() - full);
    if (!st) return fail(st.error());
    if (auto s = run(st->get(), rows.subspan(full)); !s) return s;
  }
  return {};
}

Status run_probe(const BulkLoadProbe& probe, std::string_view step) {
  if (!probe) return {};
  return probe(step);
}

// The load itself, inside the transaction of `bulk_insert_file_records`.
Result<bool> load(Connection& c, std::span<const FileRecord> rows, const BulkLoadProbe& probe) {
  auto trigger = c.query_opt("SELECT sql FROM sqlite_master WHERE type='trigger' AND name=?1 AND tbl_name='file_records'",
                             [](Row& r) { return r.text(0); }, kSearchTrigger);
  if (!trigger) return fail(trigger.error());
  if (!*trigger || **trigger != kSearchTriggerSql) return false;
  // Secondary indexes only: the primary key's own index has no SQL and cannot be dropped.
  auto indexes = c.query_all(
      "SELECT name, sql FROM sqlite_master WHERE type='index' AND tbl_name='file_records' AND sql IS NOT NULL "
      "ORDER BY rowid",
      [](Row& r) { return SchemaObject{r.text(0), r.text(1)}; });
  if (!indexes) return fail(indexes.error());
  auto before = file_records_extent(c);
  if (!before) return fail(before.error());

  for (const auto& index : *indexes) {
    if (auto s = c.exec("DROP INDEX " + identifier(index.name)); !s) return fail(s.error());
  }
  if (auto s = c.exec("DROP TRIGGER " + identifier(kSearchTrigger)); !s) return fail(s.error());
  if (auto s = run_probe(probe, "dropped"); !s) return fail(s.error());

  if (auto s = insert_rows(c, rows); !s) return fail(s.error());
  if (auto s = run_probe(probe, "inserted"); !s) return fail(s.error());

  for (const auto& index : *indexes) {
    if (auto s = c.exec(index.sql); !s) return fail(s.error());
  }
  if (auto s = c.exec(kSearchTriggerSql); !s) return fail(s.error());
  if (auto s = run_probe(probe, "indexed"); !s) return fail(s.error());

  if (auto s = c.run(kSearchRows, *before); !s) return fail(s.error());
  if (auto s = run_probe(probe, "searchable"); !s) return fail(s.error());
  return true;
}

}  // namespace

bool bulk_load_pays(std::size_t new_rows, std::int64_t table_rows) {
  return new_rows >= g_min_rows.load() && table_rows <= static_cast<std::int64_t>(new_rows);
}

std::size_t set_bulk_load_min_rows(std::size_t rows) { return g_min_rows.exchange(rows); }

Result<std::int64_t> file_records_extent(Connection& c) {
  return c.query_one("SELECT coalesce(max(rowid), 0) FROM file_records", [](Row& r) { return r.i64(0); });
}

Result<bool> bulk_insert_file_records(Connection& c, std::span<const FileRecord> rows, const BulkLoadProbe& probe) {
  // The whole batch's pages stay in the cache until the commit instead of spilling to
  // the log mid-transaction, and the index builds sort in memory; the connection's own
  // size is put back afterwards.
  auto cache = c.query_one("PRAGMA cache_size", [](Row& r) { return r.i64(0); });
  (void)c.exec("PRAGMA cache_size=-262144");
  // Through the write-ahead log the load's tens of megabytes of new pages would be
  // written twice: into the log, then by the checkpoint into the database file. With a
  // rollback journal they are written once, and the journal holds only the few pages the
  // file had before. The mode does not change inside an open transaction or while another
  // connection has the file; the load then goes through the log. Either way the
  // connection is back on the log before this returns.
  const auto mode = [&](std::string_view to) -> std::string {
    auto now = c.query_one(std::string("PRAGMA journal_mode=").append(to), [](Row& r) { return r.text(0); });
    return now ? *now : std::string();
  };
  const bool journaled = !c.in_transaction() && mode("TRUNCATE") == "truncate";
  auto done = c.transaction([&](Connection& t) { return load(t, rows, probe); });
  if (journaled) (void)mode("WAL");
  if (cache) (void)c.exec("PRAGMA cache_size=" + std::to_string(*cache));
  return done;
}

}  // namespace qv::storage
