/*
 * Sets up each command test: a workspace folder under a temporary home with its migrated database
 * and activated record, an AppState pointing at it, and a command entry over a recording app
 * handle. The call helpers parse replies and turn an unexpected ok, error or refusal into a test
 * failure, while still returning a value that callers can index.
 */
#include "storage/support/command_fixture.hpp"

#include <mutex>

#include "storage/storage_commands.hpp"
#include "storage/workspace_store.hpp"

namespace qv::storage::testing {

namespace {

std::shared_ptr<OpenWorkspace> open_test_workspace(const std::filesystem::path& folder) {
  // Creating the data folder also creates the workspace folder, which canonical below requires to
  // exist.
  std::filesystem::create_directories(workspace_data_dir(folder));
  auto ws = std::make_shared<OpenWorkspace>();
  ws->root = std::filesystem::canonical(folder);
  auto db = open_workspace_database(ws->root);
  // On failure the test is marked failed and the partly filled workspace is returned.
  if (!db) {
    ADD_FAILURE() << "open failed: " << db.error().code;
    return ws;
  }
  ws->database = *db;
  auto record = activate_workspace(*ws->database, ws->root.native());
  if (!record) {
    ADD_FAILURE() << "activate failed: " << record.error().code;
    return ws;
  }
  ws->record = *record;
  return ws;
}

}  // namespace

StorageCommandTest::StorageCommandTest() : app(home.path() / "data"), entry(app, 1) {
  static std::once_flag bound;
  // Binding is process-wide, so it happens once however many tests construct the fixture.
  std::call_once(bound, [] { bind_storage_commands(); });
  workspace = open_test_workspace(home.path() / "Quorvane Work");
  state = std::make_shared<app::AppState>(home.path() / "data" / "workspace-locator.json");
  state->workspace = workspace;
  app.manage_state(state);
}

void StorageCommandTest::close_workspace() {
  // replace_workspace must succeed for the close to take effect.
  auto previous = app::replace_workspace(*state, nullptr);
  EXPECT_TRUE(previous.has_value());
}

std::string StorageCommandTest::call_text(const std::string& name, const std::string& args) {
  auto answer = entry.call(name, args);
  EXPECT_TRUE(answer.resolved) << name << " rejected: " << answer.text;
  return answer.text;
}

Json StorageCommandTest::call_ok(const std::string& name, const std::string& args) {
  const std::string text = call_text(name, args);
  auto reply = json::parse(text);
  if (!reply || !reply->is_object() || !reply->contains("ok") || !(*reply)["ok"].get<bool>()) {
    ADD_FAILURE() << name << " " << args << " -> " << text;
    // A null Json keeps a failed call's result indexable; call_error returns an empty object for
    // the same reason.
    return Json();
  }
  return (*reply)["data"];
}

Json StorageCommandTest::call_error(const std::string& name, const std::string& args) {
  const std::string text = call_text(name, args);
  auto reply = json::parse(text);
  if (!reply || !reply->is_object() || !reply->contains("ok") || (*reply)["ok"].get<bool>()) {
    ADD_FAILURE() << name << " " << args << " was expected to fail -> " << text;
    return Json::object();
  }
  return (*reply)["error"];
}

std::string StorageCommandTest::call_rejected(const std::string& name, const std::string& args) {
  auto answer = entry.call(name, args);
  EXPECT_FALSE(answer.resolved) << name << " resolved: " << answer.text;
  return answer.text;
}

}  // namespace qv::storage::testing
