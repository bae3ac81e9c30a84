/*
 * Helpers for command tests. open_test_workspace prepares a root with its data and recycle
 * folders, opens and activates the database, and wraps both in a shared OpenWorkspace. The call
 * helpers send JSON arguments as text through a CommandEntry and parse the reply. query_scalar and
 * exec_sql run SQL on a locked connection. Setup and SQL failures throw, while reply mismatches
 * are recorded as non-fatal test failures so that the test can go on.
 */
#include "support/command_calls.hpp"

#include <stdexcept>

#include "storage/workspace_store.hpp"

namespace qv::testing {

namespace fs = std::filesystem;

std::shared_ptr<storage::OpenWorkspace> open_test_workspace(const fs::path& root) {
  // create_directories makes the whole chain, so the data folder that the database open needs
  // exists before the open.
  fs::create_directories(root / ".quorvane" / "recycle");
  auto db = storage::open_workspace_database(root);
  if (!db) throw std::runtime_error(db.error().message);
  auto record = storage::activate_workspace(**db, root.string());
  if (!record) throw std::runtime_error(record.error().message);
  return std::make_shared<storage::OpenWorkspace>(storage::OpenWorkspace{*record, root, *db});
}

Json call_entry(commands::CommandEntry& entry, std::string_view name, const Json& args) {
  auto answer = entry.call(name, args.dump());
  EXPECT_TRUE(answer.resolved) << name << ": " << answer.text;
  auto parsed = json::parse(answer.text);
  EXPECT_TRUE(parsed.has_value()) << answer.text;
  // An unparsable reply yields a null Json, so callers can keep going after the failure has been
  // recorded.
  return parsed ? *parsed : Json();
}

Json ok_data(commands::CommandEntry& entry, std::string_view name, const Json& args) {
  Json reply = call_entry(entry, name, args);
  // A reply without an "ok" key counts as not ok here, and in error_data it counts as not failed.
  EXPECT_EQ(reply.value("ok", false), true) << name << " " << args.dump() << " -> " << reply.dump();
  return reply.contains("data") ? reply["data"] : Json();
}

Json error_data(commands::CommandEntry& entry, std::string_view name, const Json& args) {
  Json reply = call_entry(entry, name, args);
  EXPECT_EQ(reply.value("ok", true), false) << name << " " << args.dump() << " -> " << reply.dump();
  return reply.contains("error") ? reply["error"] : Json();
}

std::string refusal_text(commands::CommandEntry& entry, std::string_view name, const Json& args) {
  auto answer = entry.call(name, args.dump());
  EXPECT_FALSE(answer.resolved) << name << ": " << answer.text;
  return answer.text;
}

Json query_scalar(storage::Database& db, const std::string& sql, const std::string& arg) {
  auto c = db.lock();
  if (!c) throw std::runtime_error(c.error().message);
  auto st = c->prepare(sql);
  if (!st) throw std::runtime_error(st.error().message);
  // The argument is bound only when the SQL mentions ?1, so queries without parameters ignore it.
  if (sql.find("?1") != std::string::npos) st->bind(1, arg);
  auto row = st->step();
  if (!row) throw std::runtime_error(row.error().message);
  // No row and a NULL first column both give null.
  if (!*row || st->column_is_null(0)) return Json();
  // When the column does not read as a 64-bit integer, its text is returned instead.
  if (auto i = st->column_i64(0)) return *i;
  return *st->column_text(0);
}

void exec_sql(storage::Database& db, const std::string& sql) {
  auto c = db.lock();
  if (!c) throw std::runtime_error(c.error().message);
  if (auto r = c->exec(sql); !r) throw std::runtime_error(r.error().message);
}

}  // namespace qv::testing
