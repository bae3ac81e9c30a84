#pragma once
// What every module's command tests need: a migrated workspace on a test folder, calls
// through a command entry with the reply parsed, and single values read back from the
// workspace database.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "commands/entry.hpp"
#include "core/json.hpp"
#include "storage/database.hpp"
#include "storage/open_workspace.hpp"

namespace qv::testing {

// A workspace at `root`: its hidden data folder (with the recycle folder), the migrated
// database and the activated workspace row. Throws when any of it fails.
std::shared_ptr<storage::OpenWorkspace> open_test_workspace(const std::filesystem::path& root);

// The whole reply envelope of a call (fails the test when the call is refused).
Json call_entry(commands::CommandEntry& entry, std::string_view name, const Json& args);
// The data of a successful reply (fails the test otherwise).
Json ok_data(commands::CommandEntry& entry, std::string_view name, const Json& args);
// The error of a failed reply (fails the test otherwise).
Json error_data(commands::CommandEntry& entry, std::string_view name, const Json& args);
// The plain refusal text of a call whose arguments were rejected.
std::string refusal_text(commands::CommandEntry& entry, std::string_view name, const Json& args);

// One value of a query (as JSON: null, number or text); "?1" binds `arg`.
Json query_scalar(storage::Database& db, const std::string& sql, const std::string& arg = {});
void exec_sql(storage::Database& db, const std::string& sql);

}  // namespace qv::testing
