#pragma once
// The fixed list of schema scripts run at every open of a workspace database.
//
// A script without a guard runs at every open and is written to be repeatable. A
// guarded script is skipped, register row included, while its guard column exists.
// Every script runs in its own transaction, so a failure inside one leaves the
// database exactly as the previous script left it.
#include <optional>
#include <span>
#include <string_view>

#include "core/app_error.hpp"
#include "storage/database.hpp"

namespace qv::storage {

struct MigrationScript {
  int order = 0;                    // position in the run, 1 to 21
  std::optional<int> version;       // its row in schema_migrations; none for the unnumbered scripts
  std::string_view name;            // empty for the unnumbered scripts
  std::string_view guard_table;     // empty: no guard
  std::string_view guard_column;
  std::string_view sql;
  // Run at every open in this script's place, also when the guard skips the script:
  // undoes what an earlier repeatable script put back (the replaced reminder index).
  std::string_view every_open_sql;
};

// The program's scripts in their order.
std::span<const MigrationScript> builtin_migrations();

struct MigrationOptions {
  std::span<const MigrationScript> scripts = builtin_migrations();
  // Test seam: after the statements of the script with this order have run, a failing
  // statement runs inside the same transaction. 0: none.
  int fail_in_order = 0;
};

// Runs the scripts in order; the first failure ends the run (DATABASE_WRITE_FAILED).
Status run_migrations(Connection& c, const MigrationOptions& options);

}  // namespace qv::storage
