/*
 * Reads and writes rows of the bound_directories table, mapping each row to a BoundDirectoryRecord
 * by column position. Each operation has a form that runs on a Connection the caller already
 * holds, and a Database form that wraps that form in with_connection. Insertion is a
 * find-or-insert within one connection hold. Removal deletes the folder's file_records rows and
 * then its own row inside one transaction.
 */
#include "storage/bound_directory_store.hpp"

#include "core/clock.hpp"

namespace qv::storage {

// The column order must match the SELECT lists below. A column of the wrong type yields a default
// value here and leaves its error recorded in the Row.
BoundDirectoryRecord bound_directory_from_row(Row& row) {
  BoundDirectoryRecord r;
  r.id = row.text(0);
  r.display_name = row.text(1);
  r.root_path = row.text(2);
  // device_hint and last_scanned_at are the nullable columns, read as optional text.
  r.device_hint = row.opt_text(3);
  r.is_available = row.flag(4);
  r.last_scanned_at = row.opt_text(5);
  r.created_at = row.text(6);
  r.updated_at = row.text(7);
  return r;
}

Result<std::optional<BoundDirectoryRecord>> find_bound_directory_by_root(Connection& c, std::string_view root_path) {
  // The match is on the exact text, so two spellings of the same folder are two different rows.
  return c.query_opt(
      "SELECT id, display_name, root_path, device_hint, is_available,\n"
      "                        last_scanned_at, created_at, updated_at\n"
      "                 FROM bound_directories WHERE root_path=?1 LIMIT 1",
      bound_directory_from_row, root_path);
}

Result<std::optional<BoundDirectoryRecord>> find_bound_directory_by_root(Database& db, std::string_view root_path) {
  return with_connection(db, [&](Connection& c) { return find_bound_directory_by_root(c, root_path); });
}

Result<BoundDirectoryRecord> insert_bound_directory(Database& db, std::string_view root_path,
                                                    std::string_view display_name) {
  // The id and timestamp are made before the lock is taken; when the row already exists they go
  // unused.
  const std::string id = new_id();
  const std::string now = now_timestamp();
  // Lookup, insert and read-back under one lock hold, so two bindings of one folder
  // cannot both miss the row.
  return with_connection(db, [&](Connection& c) -> Result<BoundDirectoryRecord> {
    auto existing = find_bound_directory_by_root(c, root_path);
    if (!existing) return fail(existing.error());
    // An existing row is returned as stored, including its old display_name, and the name passed
    // in is ignored.
    if (*existing) return std::move(**existing);
    auto r = c.run(
        "INSERT INTO bound_directories(\n"
        "                id, display_name, root_path, is_available, created_at, updated_at\n"
        "             ) VALUES(?1, ?2, ?3, 1, ?4, ?4)",
        id, display_name, root_path, now);
    if (!r) return fail(r.error());
    // The row is read back rather than built locally, so the result carries the values as stored,
    // including the columns the insert leaves at their defaults.
    auto stored = find_bound_directory_by_root(c, root_path);
    if (!stored) return fail(stored.error());
    // If the insert reported success but no row matches the text, this counts as a failed write.
    if (!*stored) return fail(app_error("DATABASE_WRITE_FAILED", "外部目录绑定记录未能建立。", true));
    return std::move(**stored);
  });
}

Result<std::vector<BoundDirectoryRecord>> list_bound_directories(Connection& c) {
  // Rows that share a created_at value come out in no set order.
  return c.query_all(
      "SELECT id, display_name, root_path, device_hint, is_available,\n"
      "                    last_scanned_at, created_at, updated_at\n"
      "             FROM bound_directories ORDER BY created_at",
      bound_directory_from_row);
}

Result<std::vector<BoundDirectoryRecord>> list_bound_directories(Database& db) {
  return with_connection(db, [](Connection& c) { return list_bound_directories(c); });
}

Status set_bound_directory_available(Connection& c, std::string_view id, bool available) {
  // updated_at is renewed even when the flag already had this value.
  auto r = c.run("UPDATE bound_directories SET is_available=?2, updated_at=?3 WHERE id=?1", id,
                 available, now_timestamp());
  if (!r) return fail(r.error());
  return {};
}

Status set_bound_directory_available(Database& db, std::string_view id, bool available) {
  return with_connection(db, [&](Connection& c) { return set_bound_directory_available(c, id, available); });
}

Status mark_bound_directory_scanned(Connection& c, std::string_view id) {
  // One timestamp fills both last_scanned_at and updated_at, and a scan marks the folder available
  // again.
  auto r = c.run("UPDATE bound_directories SET last_scanned_at=?2, updated_at=?2, is_available=1 WHERE id=?1", id,
                 now_timestamp());
  if (!r) return fail(r.error());
  return {};
}

Status mark_bound_directory_scanned(Database& db, std::string_view id) {
  return with_connection(db, [&](Connection& c) { return mark_bound_directory_scanned(c, id); });
}

Status remove_bound_directory(Database& db, std::string_view id) {
  return with_connection(db, [&](Connection& c) {
    return c.transaction([&](Connection& tx) -> Status {
      // Both deletes commit or roll back together, so a failure never leaves the folder's row gone
      // while its file records remain, or the reverse.
      if (auto r = tx.run("DELETE FROM file_records WHERE bound_directory_id = ?1", id); !r) return fail(r.error());
      if (auto r = tx.run("DELETE FROM bound_directories WHERE id = ?1", id); !r) return fail(r.error());
      return {};
    });
  });
}

}  // namespace qv::storage
