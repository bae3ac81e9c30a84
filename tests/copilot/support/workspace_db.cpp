/*
 * Makes a workspace folder with its recycle subfolder inside the temporary directory, then opens
 * and activates its database. Either failure throws, so no test body runs on a half-made
 * workspace. exec and store_setting_text lock the connection and fail the current test on any
 * error.
 */
#include "copilot/support/workspace_db.hpp"

#include <stdexcept>

#include "storage/workspace_store.hpp"

namespace qv::copilot::testing {

namespace fs = std::filesystem;

WorkspaceDb::WorkspaceDb() {
  const fs::path root = dir_ / "Quorvane Work";
  fs::create_directories(root / ".quorvane" / "recycle");
  auto db = storage::open_workspace_database(root);
  if (!db) throw std::runtime_error(db.error().message);
  auto record = storage::activate_workspace(**db, root.string());
  if (!record) throw std::runtime_error(record.error().message);
  workspace_ = storage::OpenWorkspace{*record, root, *db};
}

// The database is released explicitly so the handle is closed before dir_ removes the folder.
WorkspaceDb::~WorkspaceDb() { workspace_.database.reset(); }

void WorkspaceDb::exec(const std::string& sql) {
  // ASSERT_TRUE inside a void helper returns only from the helper. The calling test keeps running
  // after a failure.
  auto c = db().lock();
  ASSERT_TRUE(c.has_value());
  auto r = c->run(sql);
  ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message;
}

void WorkspaceDb::store_setting_text(const std::string& key, const std::string& value_text) {
  auto c = db().lock();
  ASSERT_TRUE(c.has_value());
  // INSERT OR REPLACE overwrites any row with the same key. The value text is stored as given,
  // without JSON encoding.
  auto r = c->run("INSERT OR REPLACE INTO app_settings(key,value_json,updated_at) VALUES(?1,?2,'t')", key, value_text);
  ASSERT_TRUE(r.has_value()) << r.error().message;
}

}  // namespace qv::copilot::testing
