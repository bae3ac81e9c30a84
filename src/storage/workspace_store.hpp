#pragma once
// The workspace register: the root folder of the workspace in its own database.
#include <optional>
#include <string_view>

#include "core/app_error.hpp"
#include "storage/database.hpp"
#include "storage/records.hpp"

namespace qv::storage {

// Registers `root_text` (found by exact text, else a new row with a new id) and makes it
// the only active row; returns the active row as stored.
Result<WorkspaceRecord> activate_workspace(Database& db, std::string_view root_text);
// The active row, none when no row is active.
Result<std::optional<WorkspaceRecord>> get_active_workspace(Database& db);
Result<std::optional<WorkspaceRecord>> get_active_workspace(Connection& c);

// Columns id, root_path, created_at, updated_at, is_active, migration_state by position.
WorkspaceRecord map_workspace_row(Row& row);

}  // namespace qv::storage
