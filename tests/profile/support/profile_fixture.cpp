/*
 * Builds a fresh environment for each test: a workspace opened under a temporary folder with a
 * migrated database, placed in an AppState, handed to a RecordingAppHandle and reached through a
 * CommandEntry. The call, ok, err and rejected helpers go through that entry, while scalar and
 * exec go straight to the database.
 */
#include "profile/support/profile_fixture.hpp"

#include <mutex>
#include <stdexcept>

#include "profile/profile_commands.hpp"
#include "storage/workspace_store.hpp"
#include "support/command_calls.hpp"
#include "workspace/grants.hpp"

namespace qv::profile::testing {

ProfileFixture::ProfileFixture() {
  static std::once_flag bound;
  // Every fixture instance runs this constructor, and call_once binds the profile commands only
  // once per process.
  std::call_once(bound, [] { bind_profile_commands(); });
  // Grants are cleared both here and in the destructor, so grants made in one test are not seen by
  // another.
  workspace::clear_grants();

  const fs::path root = dir_.path() / "Quorvane Work";
  fs::create_directories(root / ".quorvane" / "recycle");
  fs::create_directories(outside());
  workspace_ = qv::testing::open_test_workspace(root);

  state_ = std::make_shared<app::AppState>(dir_.path() / "appdata" / "workspace-locator.json");
  // Throwing here fails the test instead of letting it run with no workspace in the state.
  if (!app::replace_workspace(*state_, workspace_)) throw std::runtime_error("replace_workspace");
  app_ = std::make_unique<RecordingAppHandle>(dir_.path() / "appdata");
  app_->manage_state(state_);
  entry_ = std::make_unique<commands::CommandEntry>(*app_, 1);
}

ProfileFixture::~ProfileFixture() {
  // The entry is released explicitly in the destructor body, before the app handle it was built
  // from is destroyed with the other members.
  entry_.reset();
  workspace::clear_grants();
}

void ProfileFixture::close_workspace() {
  if (!app::replace_workspace(*state_, nullptr)) throw std::runtime_error("replace_workspace");
}

Json ProfileFixture::call(std::string_view name, const Json& args) { return qv::testing::call_entry(*entry_, name, args); }

Json ProfileFixture::ok(std::string_view name, const Json& args) { return qv::testing::ok_data(*entry_, name, args); }

Json ProfileFixture::err(std::string_view name, const Json& args) { return qv::testing::error_data(*entry_, name, args); }

std::string ProfileFixture::rejected(std::string_view name, const Json& args) { return qv::testing::refusal_text(*entry_, name, args); }

Json ProfileFixture::scalar(const std::string& sql, const std::string& arg) { return qv::testing::query_scalar(db(), sql, arg); }

void ProfileFixture::exec(const std::string& sql, const std::string& arg) {
  auto c = db().lock();
  if (!c) throw std::runtime_error(c.error().message);
  // arg is bound as ?1 only when the SQL contains that placeholder. Otherwise the SQL is executed
  // as plain statements and arg is ignored.
  if (sql.find("?1") != std::string::npos) {
    if (auto r = c->run(sql, arg); !r) throw std::runtime_error(r.error().message);
  } else if (auto r = c->exec(sql); !r) {
    throw std::runtime_error(r.error().message);
  }
}

std::string code_and_message(const Json& error) {
  // A missing key contributes an empty string, so an error with neither key gives " ".
  return error.value("code", std::string()) + " " + error.value("message", std::string());
}

}  // namespace qv::profile::testing
