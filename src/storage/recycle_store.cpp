/*
 * Reads recycle_bin_entries rows into RecycleEntry values and moves a file record into the recycle
 * bin. Each operation has a Connection form that does the work and a Database form that only wraps
 * it in with_connection. Callers that already hold a connection can therefore run the same code
 * inside their own work. All reads start from kRecycleEntrySelect and map rows with
 * recycle_entry_from_row.
 */
#include "storage/recycle_store.hpp"

#include "core/clock.hpp"

namespace qv::storage {

// The column indexes 0 to 9 must match the order of kRecycleEntrySelect. A column added there has
// to be read here at the same position.
RecycleEntry recycle_entry_from_row(Row& row) {
  RecycleEntry e;
  e.id = row.text(0);
  e.bundle_id = row.text(1);
  e.item_type = row.text(2);
  e.item_id = row.text(3);
  e.display_name = row.text(4);
  e.original_path = row.text(5);
  e.recycle_path = row.text(6);
  e.deleted_at = row.text(7);
  e.metadata_json = row.text(8);
  e.size_bytes = row.opt_i64(9);
  return e;
}

Result<std::optional<RecycleEntry>> get_recycle_entry(Connection& c, std::string_view id) {
  // The SQL string is built once, on the first call. query_opt yields an empty optional when no
  // row has the id.
  static const std::string sql = std::string(kRecycleEntrySelect) + " WHERE id=?1 LIMIT 1";
  return c.query_opt(sql, recycle_entry_from_row, id);
}

Result<std::optional<RecycleEntry>> get_recycle_entry(Database& db, std::string_view id) {
  return with_connection(db, [&](Connection& c) { return get_recycle_entry(c, id); });
}

Result<std::vector<RecycleEntry>> list_recycle_entries(Connection& c) {
  // Entries with the same deleted_at come back in no fixed order.
  static const std::string sql = std::string(kRecycleEntrySelect) + " ORDER BY deleted_at DESC";
  return c.query_all(sql, recycle_entry_from_row);
}

Result<std::vector<RecycleEntry>> list_recycle_entries(Database& db) {
  return with_connection(db, [](Connection& c) { return list_recycle_entries(c); });
}

Status move_file_record_to_recycle(Connection& c, const RecycleEntry& e, std::string_view record_id) {
  // Both statements run in one transaction, so the recycle entry and the trashed file record are
  // written together. Returning a failure from the lambda ends the transaction with that error.
  return c.transaction([&](Connection& tx) -> Status {
    auto inserted = tx.run(
        "INSERT INTO recycle_bin_entries(\n"
        "                id, bundle_id, item_type, item_id, display_name, original_path,\n"
        "                recycle_path, deleted_at, metadata_json, size_bytes\n"
        "             ) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
        e.id, e.bundle_id, e.item_type, e.item_id, e.display_name, e.original_path, e.recycle_path, e.deleted_at,
        e.metadata_json, e.size_bytes);
    if (!inserted) return fail(inserted.error());
    // Only location fields change: the path becomes the recycle path, the name becomes the entry's
    // display name, and the workspace and bound-folder links are cleared. This detaches the record
    // from either root while it keeps its id.
    auto moved = tx.run(
        "UPDATE file_records SET absolute_path=?2, relative_path=NULL, file_name=?3,\n"
        "               source_type='recycle', status='trashed', workspace_id=NULL,\n"
        "               bound_directory_id=NULL, updated_at=?4 WHERE id=?1",
        record_id, e.recycle_path, e.display_name, now_timestamp());
    if (!moved) return fail(moved.error());
    return {};
  });
}

Status move_file_record_to_recycle(Database& db, const RecycleEntry& entry, std::string_view record_id) {
  return with_connection(db, [&](Connection& c) { return move_file_record_to_recycle(c, entry, record_id); });
}

}  // namespace qv::storage
