/*
 * Keeps the file-operation journal in file_operations, running each statement through
 * with_connection. insert_file_operation opens a row in state 'prepared'.
 * update_file_operation_state moves it on and can close it. list_incomplete_file_operations
 * returns the rows whose completed_at is still NULL.
 */
#include "storage/journal_store.hpp"

#include "core/clock.hpp"

namespace qv::storage {

Result<std::string> insert_file_operation(Database& db, std::string_view operation_type,
                                          const std::optional<std::string>& source_path,
                                          const std::optional<std::string>& target_path,
                                          const std::optional<std::string>& temp_path) {
  // The id and timestamp are made before the connection is used. ?6 fills both started_at and
  // updated_at, so a new row has them equal.
  std::string id = new_id();
  const std::string now = now_timestamp();
  return with_connection(db, [&](Connection& c) -> Result<std::string> {
    auto r = c.run(
        "INSERT INTO file_operations(\n"
        "                id, operation_type, source_path_ref, target_path_ref, temp_path,\n"
        "                state, started_at, updated_at\n"
        "             ) VALUES(?1,?2,?3,?4,?5,'prepared',?6,?6)",
        id, operation_type, source_path, target_path, temp_path, now);
    if (!r) return fail(r.error());
    return std::move(id);
  });
}

Status update_file_operation_state(Database& db, std::string_view id, std::string_view state,
                                   const std::optional<std::string>& error_code, bool completed) {
  const std::string now = now_timestamp();
  return with_connection(db, [&](Connection& c) -> Status {
    // When completed is set, completed_at takes the same now as updated_at and the three paths
    // become NULL. When it is not set, those columns keep their values, so a later uncompleted
    // call does not reopen a closed row.
    auto r = c.run(
        "UPDATE file_operations SET state=?2, error_code=?3, updated_at=?4,\n"
        "               completed_at=CASE WHEN ?5=1 THEN ?4 ELSE completed_at END,\n"
        "               source_path_ref=CASE WHEN ?5=1 THEN NULL ELSE source_path_ref END,\n"
        "               target_path_ref=CASE WHEN ?5=1 THEN NULL ELSE target_path_ref END,\n"
        "               temp_path=CASE WHEN ?5=1 THEN NULL ELSE temp_path END\n"
        "             WHERE id=?1",
        id, state, error_code, now, completed);
    if (!r) return fail(r.error());
    return {};
  });
}

Result<std::vector<IncompleteFileOperation>> list_incomplete_file_operations(Database& db) {
  return with_connection(db, [](Connection& c) {
    // Ordering is by started_at text, and the temp path may be absent.
    return c.query_all(
        "SELECT id, state, temp_path FROM file_operations\n"
        "             WHERE completed_at IS NULL ORDER BY started_at",
        [](Row& row) { return IncompleteFileOperation{row.text(0), row.text(1), row.opt_text(2)}; });
  });
}

}  // namespace qv::storage
