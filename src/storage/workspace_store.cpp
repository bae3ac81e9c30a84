/*
 * Keeps the workspaces table so one row is active. Activation clears every active flag, then
 * inserts or refreshes the row for the given root text in one transaction, and reads the active
 * row back on the same connection. Reads map rows by column position, so each query must select
 * the six columns in the same order.
 */
#include "storage/workspace_store.hpp"

#include "core/clock.hpp"

namespace qv::storage {

WorkspaceRecord map_workspace_row(Row& row) {
  WorkspaceRecord r;
  r.id = row.text(0);
  r.root_path = row.text(1);
  r.created_at = row.text(2);
  r.updated_at = row.text(3);
  r.is_active = row.flag(4);
  r.migration_state = row.text(5);
  return r;
}

Result<std::optional<WorkspaceRecord>> get_active_workspace(Connection& c) {
  return c.query_opt(
      "SELECT id, root_path, created_at, updated_at, is_active, migration_state\n"
      "                 FROM workspaces WHERE is_active = 1 LIMIT 1",
      map_workspace_row);
}

Result<std::optional<WorkspaceRecord>> get_active_workspace(Database& db) {
  return with_connection(db, [](Connection& c) { return get_active_workspace(c); });
}

Result<WorkspaceRecord> activate_workspace(Database& db, std::string_view root_text) {
  // Taken before the lock, so one timestamp serves both created_at and updated_at of a new row.
  const std::string now = now_timestamp();
  // One lock hold for lookup, write and read-back: nothing can slip in between.
  return with_connection(db, [&](Connection& c) -> Result<WorkspaceRecord> {
    auto existing = c.query_opt(
        "SELECT id, root_path, created_at, updated_at, is_active, migration_state\n"
        "                 FROM workspaces WHERE root_path = ?1 LIMIT 1",
        map_workspace_row, root_text);
    if (!existing) return fail(existing.error());
    // An existing row keeps its id; only a root text not yet stored gets a fresh one.
    const std::string id = *existing ? (*existing)->id : new_id();

    auto written = c.transaction([&](Connection& tx) -> Status {
      if (auto r = tx.run("UPDATE workspaces SET is_active = 0"); !r) return fail(r.error());
      // On a root_path conflict only updated_at and is_active change, so the stored row keeps its
      // id, created_at and migration_state.
      auto r = tx.run(
          "INSERT INTO workspaces(id, root_path, created_at, updated_at, is_active, migration_state)\n"
          "             VALUES(?1, ?2, ?3, ?3, 1, 'ready')\n"
          "             ON CONFLICT(root_path) DO UPDATE SET updated_at=excluded.updated_at, is_active=1",
          id, root_text, now);
      if (!r) return fail(r.error());
      return {};
    });
    if (!written) return fail(written.error());

    auto active = get_active_workspace(c);
    if (!active) return fail(active.error());
    // An empty read-back after a successful write is turned into an error rather than returned as
    // none.
    if (!*active) return fail(app_error("DATABASE_WRITE_FAILED", "主工作区记录未能建立。", true));
    return std::move(**active);
  });
}

}  // namespace qv::storage
