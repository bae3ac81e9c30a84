/*
 * Reads and writes file_records rows through one shared select list. Each operation has a
 * Connection& form for use inside a held lock or transaction, and a Database& form that locks for
 * just that call. The row mapping reads columns 0 to 17 by position, so it must follow the order
 * of kFileRecordSelect. The listings keep only active, missing and offline rows. Inserts upsert by
 * id and read the row back, and a restore rewrites a record and removes its recycle bin entry in
 * one transaction.
 */
#include "storage/file_record_store.hpp"

#include "core/clock.hpp"

namespace qv::storage {

namespace {

// Each caller keeps the result in a function-local static, so every query's text is built once.
std::string select_where(std::string_view clause) {
  std::string sql(kFileRecordSelect);
  sql += clause;
  return sql;
}

}  // namespace

// A NULL in a required column records an error that fails the whole query. Column 14 is true only
// when it holds 1.
FileRecord file_record_from_row(Row& row) {
  FileRecord r;
  r.id = row.text(0);
  r.source_type = row.text(1);
  r.workspace_id = row.opt_text(2);
  r.bound_directory_id = row.opt_text(3);
  r.absolute_path = row.text(4);
  r.relative_path = row.opt_text(5);
  r.file_name = row.text(6);
  r.extension = row.opt_text(7);
  r.size_bytes = row.opt_i64(8);
  r.modified_at_fs = row.opt_text(9);
  r.created_at_fs = row.opt_text(10);
  r.owner_type = row.text(11);
  r.owner_id = row.opt_text(12);
  r.status = row.text(13);
  r.is_directory = row.flag(14);
  r.last_seen_at = row.opt_text(15);
  r.created_at = row.text(16);
  r.updated_at = row.text(17);
  return r;
}

// Trailing slashes are stripped first. "/a/b/" gives "/a", while "/a" (slash at 0) and "name" (no
// slash) both give an empty view.
std::string_view parent_path_text(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  return path.substr(0, slash);
}

Result<std::optional<FileRecord>> get_file_record(Connection& c, std::string_view id) {
  static const std::string sql = select_where(" WHERE id=?1 LIMIT 1");
  return c.query_opt(sql, file_record_from_row, id);
}

Result<std::optional<FileRecord>> get_file_record(Database& db, std::string_view id) {
  return with_connection(db, [&](Connection& c) { return get_file_record(c, id); });
}

Result<std::optional<FileRecord>> find_active_file_record_by_path(Connection& c, std::string_view absolute_path) {
  static const std::string sql = select_where(" WHERE absolute_path=?1 AND status='active' LIMIT 1");
  return c.query_opt(sql, file_record_from_row, absolute_path);
}

Result<std::optional<FileRecord>> find_active_file_record_by_path(Database& db, std::string_view absolute_path) {
  return with_connection(db, [&](Connection& c) { return find_active_file_record_by_path(c, absolute_path); });
}

Result<std::vector<FileRecord>> list_file_records(Connection& c) {
  static const std::string sql =
      select_where(" WHERE status IN ('active','missing','offline') ORDER BY file_name COLLATE NOCASE");
  return c.query_all(sql, file_record_from_row);
}

Result<std::vector<FileRecord>> list_file_records(Database& db) {
  return with_connection(db, [](Connection& c) { return list_file_records(c); });
}

Result<std::vector<FileRecord>> list_file_records_under(Connection& c, std::string_view directory) {
  // Trailing slashes are dropped, and one slash is added to the prefix below, so "/a/b" does not
  // pick up "/a/bc/x".
  std::string_view folder = directory;
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  // Candidates by exact prefix (the folder text is bound, never part of the SQL);
  // the parent test below keeps the direct children only.
  static const std::string sql = select_where(
      " WHERE status IN ('active','missing','offline')"
      " AND substr(absolute_path, 1, length(?1)) = ?1"
      " ORDER BY is_directory DESC, file_name COLLATE NOCASE");
  std::string prefix(folder);
  prefix += '/';
  auto rows = c.query_all(sql, file_record_from_row, prefix);
  if (!rows) return rows;
  std::vector<FileRecord> kept;
  kept.reserve(rows->size());
  for (auto& r : *rows) {
    // With folder "/a", "/a/x" is kept and "/a/x/y" (parent "/a/x") is dropped. For "/", folder is
    // empty and "/x" has an empty parent, so it is kept.
    if (parent_path_text(r.absolute_path) == folder) kept.push_back(std::move(r));
  }
  return kept;
}

Result<std::vector<FileRecord>> list_file_records_under(Database& db, std::string_view directory) {
  return with_connection(db, [&](Connection& c) { return list_file_records_under(c, directory); });
}

Result<FileRecord> insert_file_record(Connection& c, const FileRecord& r) {
  // The one timestamp is bound as ?15 for last_seen_at, created_at and updated_at, so those fields
  // of r are not used. On conflict created_at keeps its stored value, and status is forced to
  // 'active'.
  const std::string now = now_timestamp();
  auto written = c.run(
      "INSERT INTO file_records(id, source_type, workspace_id, bound_directory_id, absolute_path, relative_path,\n"
      "                file_name, extension, size_bytes, modified_at_fs, created_at_fs, owner_type, owner_id,\n"
      "                status, is_directory, last_seen_at, created_at, updated_at)\n"
      "             VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 'active', ?14, ?15, ?15, ?15)\n"
      "             ON CONFLICT(id) DO UPDATE SET\n"
      "                source_type=excluded.source_type, workspace_id=excluded.workspace_id,\n"
      "                bound_directory_id=excluded.bound_directory_id, absolute_path=excluded.absolute_path,\n"
      "                relative_path=excluded.relative_path, file_name=excluded.file_name,\n"
      "                extension=excluded.extension, size_bytes=excluded.size_bytes,\n"
      "                modified_at_fs=excluded.modified_at_fs, created_at_fs=excluded.created_at_fs,\n"
      "                owner_type=excluded.owner_type, owner_id=excluded.owner_id, status='active',\n"
      "                is_directory=excluded.is_directory, last_seen_at=excluded.last_seen_at,\n"
      "                updated_at=excluded.updated_at",
      r.id, r.source_type, r.workspace_id, r.bound_directory_id, r.absolute_path, r.relative_path, r.file_name,
      r.extension, r.size_bytes, r.modified_at_fs, r.created_at_fs, r.owner_type, r.owner_id,
      r.is_directory, now);
  if (!written) return fail(written.error());
  // Reading the row back returns the stored values. A missing row after a successful write is
  // DATABASE_WRITE_FAILED.
  auto stored = get_file_record(c, r.id);
  if (!stored) return fail(stored.error());
  if (!*stored) return fail(app_error("DATABASE_WRITE_FAILED", "文件记录未能建立。", true));
  return std::move(**stored);
}

Result<FileRecord> insert_file_record(Database& db, const FileRecord& record) {
  return with_connection(db, [&](Connection& c) { return insert_file_record(c, record); });
}

Status set_file_record_status(Connection& c, std::string_view id, std::string_view status) {
  // The changed-row count is not checked, so an unknown id still succeeds.
  auto r = c.run("UPDATE file_records SET status=?2, updated_at=?3 WHERE id=?1", id, status, now_timestamp());
  if (!r) return fail(r.error());
  return {};
}

Status set_file_record_status(Database& db, std::string_view id, std::string_view status) {
  return with_connection(db, [&](Connection& c) { return set_file_record_status(c, id, status); });
}

Status restore_file_record(Connection& c, std::string_view recycle_entry_id, const FileRecord& r) {
  // The update and the deletion commit together or not at all, and the work becomes a savepoint
  // inside an open transaction. Unlike insert, all timestamps come from r.
  return c.transaction([&](Connection& tx) -> Status {
    auto updated = tx.run(
        "UPDATE file_records SET source_type=?2, workspace_id=?3, bound_directory_id=?4,"
        " absolute_path=?5, relative_path=?6, file_name=?7, extension=?8,"
        " size_bytes=?9, modified_at_fs=?10, created_at_fs=?11,"
        " owner_type=?12, owner_id=?13, status='active', is_directory=?14,"
        " last_seen_at=?15, updated_at=?16 WHERE id=?1",
        r.id, r.source_type, r.workspace_id, r.bound_directory_id, r.absolute_path, r.relative_path, r.file_name,
        r.extension, r.size_bytes, r.modified_at_fs, r.created_at_fs, r.owner_type, r.owner_id,
        r.is_directory, r.last_seen_at, r.updated_at);
    if (!updated) return fail(updated.error());
    auto removed = tx.run("DELETE FROM recycle_bin_entries WHERE id=?1", recycle_entry_id);
    if (!removed) return fail(removed.error());
    return {};
  });
}

Status restore_file_record(Database& db, std::string_view recycle_entry_id, const FileRecord& record) {
  return with_connection(db, [&](Connection& c) { return restore_file_record(c, recycle_entry_id, record); });
}

Result<bool> delete_unowned_file_record(Connection& c, std::string_view id) {
  // Only a record with no owner is removed. The result is true when exactly one row went, and
  // false when the id is missing or owned.
  auto r = c.run("DELETE FROM file_records WHERE id=?1 AND owner_type='none' AND owner_id IS NULL", id);
  if (!r) return fail(r.error());
  return *r == 1;
}

Result<bool> delete_unowned_file_record(Database& db, std::string_view id) {
  return with_connection(db, [&](Connection& c) { return delete_unowned_file_record(c, id); });
}

}  // namespace qv::storage
