/*
 * Builds each records test environment. Records commands are bound once per process, and
 * `XDG_DATA_HOME` is redirected into the temp folder. A test workspace is opened under a canonical
 * root with its recycle folder created, then installed in a fresh `AppState`. That state is
 * managed by a recording app handle that a command entry wraps. The call helpers forward to the
 * shared test support, using this entry or the workspace database.
 */
#include "records/support/records_fixture.hpp"

#include <cstdlib>
#include <mutex>

#include "records/records_commands.hpp"
#include "storage/workspace_store.hpp"
#include "support/command_calls.hpp"

namespace qv::records::testing {

namespace fs = std::filesystem;

RecordsFixture::RecordsFixture() {
  static std::once_flag bound;
  // `call_once` keeps the binding to a single run even though every test builds a new fixture.
  std::call_once(bound, [] { bind_records_commands(); });

  // The previous value is kept so the destructor can restore it, or unset the variable if there
  // was none.
  if (const char* old = std::getenv("XDG_DATA_HOME")) saved_xdg_ = old;
  ::setenv("XDG_DATA_HOME", (dir_.path() / "xdg").c_str(), 1);

  // Resolving symlinks in the temp path makes `root()` the same resolved path that canonicalising
  // code would produce.
  const fs::path root = fs::canonical(dir_.path()) / "Quorvane Work";
  fs::create_directories(root / ".quorvane" / "recycle");
  workspace_ = qv::testing::open_test_workspace(root);

  state_ = std::make_shared<app::AppState>(dir_.path() / "appdata" / "workspace-locator.json");
  // Throwing here fails the test during construction.
  if (!app::replace_workspace(*state_, workspace_)) throw std::runtime_error("replace_workspace");
  app_ = std::make_unique<RecordingAppHandle>(dir_.path() / "appdata");
  app_->manage_state(state_);
  entry_ = std::make_unique<commands::CommandEntry>(*app_, 1);
}

RecordsFixture::~RecordsFixture() {
  // The command entry is released before the environment is restored. The other members are
  // destroyed after the body, in reverse declaration order.
  entry_.reset();
  if (saved_xdg_)
    ::setenv("XDG_DATA_HOME", saved_xdg_->c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

Json RecordsFixture::call(std::string_view name, const Json& args) { return qv::testing::call_entry(*entry_, name, args); }

Json RecordsFixture::ok(std::string_view name, const Json& args) { return qv::testing::ok_data(*entry_, name, args); }

Json RecordsFixture::err(std::string_view name, const Json& args) { return qv::testing::error_data(*entry_, name, args); }

std::string RecordsFixture::rejected(std::string_view name, const Json& args) { return qv::testing::refusal_text(*entry_, name, args); }

Json RecordsFixture::scalar(const std::string& sql, const std::string& arg) { return qv::testing::query_scalar(db(), sql, arg); }

void RecordsFixture::exec(const std::string& sql) { qv::testing::exec_sql(db(), sql); }

// A missing key contributes an empty string, so the result still has the form "code message".
std::string code_and_message(const Json& error) {
  return error.value("code", std::string()) + " " + error.value("message", std::string());
}

}  // namespace qv::records::testing
