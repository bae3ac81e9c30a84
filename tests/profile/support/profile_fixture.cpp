#include "profile/support/profile_fixture.hpp"

#include <mutex>
#include <stdexcept>

#include "profile/profile_commands.hpp"
#include "storage/workspace_store.hpp"
#include "workspace/grants.hpp"

namespace qv::profile::testing {

ProfileFixture::ProfileFixture() {
  static std::once_flag bound;
  std::call_once(bound, [] { bind_profile_commands(); });
  workspace::clear_grants();

  const fs::path root = dir_.path() / "Quorvane Work";
  fs::create_directories(root / ".quorvane" / "recycle");
  fs::create_directories(outside());
  auto db = storage::open_workspace_database(root);
  if (!db) throw std::runtime_error(db.error().message);
  auto record = storage::activate_workspace(**db, root.string());
  if (!record) throw std::runtime_error(record.error().message);
  workspace_ = std::make_shared<storage::OpenWorkspace>(storage::OpenWorkspace{*record, root, *db});

  state_ = std::make_shared<app::AppState>(dir_.path() / "appdata" / "workspace-locator.json");
  if (!app::replace_workspace(*state_, workspace_)) throw std::runtime_error("replace_workspace");
  app_ = std::make_unique<RecordingAppHandle>(dir_.path() / "appdata");
  app_->manage_state(state_);
  entry_ = std::make_unique<commands::CommandEntry>(*app_, 1);
}

ProfileFixture::~ProfileFixture() {
  entry_.reset();
  workspace::clear_grants();
}

void ProfileFixture::close_workspace() {
  if (!app::replace_workspace(*state_, nullptr)) throw std::runtime_error("replace_workspace");
}

Json ProfileFixture::call(std::string_view name, const Json& args) {
  auto answer = entry_->call(name, args.dump());
  EXPECT_TRUE(answer.resolved) << name << ": " << answer.text;
  auto parsed = json::parse(answer.text);
  EXPECT_TRUE(parsed.has_value()) << answer.text;
  return parsed ? *parsed : Json();
}

Json ProfileFixture::ok(std::string_view name, const Json& args) {
  Json reply = call(name, args);
  EXPECT_EQ(reply.value("ok", false), true) << name << " -> " << reply.dump();
  return reply.contains("data") ? reply["data"] : Json();
}

Json ProfileFixture::err(std::string_view name, const Json& args) {
  Json reply = call(name, args);
  EXPECT_EQ(reply.value("ok", true), false) << name << " -> " << reply.dump();
  return reply.contains("error") ? reply["error"] : Json();
}

std::string ProfileFixture::rejected(std::string_view name, const Json& args) {
  auto answer = entry_->call(name, args.dump());
  EXPECT_FALSE(answer.resolved) << name << ": " << answer.text;
  return answer.text;
}

Json ProfileFixture::scalar(const std::string& sql, const std::string& arg) {
  auto c = db().lock();
  if (!c) throw std::runtime_error(c.error().message);
  auto st = c->prepare(sql);
  if (!st) throw std::runtime_error(st.error().message);
  if (sql.find("?1") != std::string::npos) st->bind(1, arg);
  auto row = st->step();
  if (!row) throw std::runtime_error(row.error().message);
  if (!*row || st->column_is_null(0)) return Json();
  if (auto i = st->column_i64(0)) return *i;
  return *st->column_text(0);
}

void ProfileFixture::exec(const std::string& sql, const std::string& arg) {
  auto c = db().lock();
  if (!c) throw std::runtime_error(c.error().message);
  if (sql.find("?1") != std::string::npos) {
    if (auto r = c->run(sql, arg); !r) throw std::runtime_error(r.error().message);
  } else if (auto r = c->exec(sql); !r) {
    throw std::runtime_error(r.error().message);
  }
}

std::string code_and_message(const Json& error) {
  return error.value("code", std::string()) + " " + error.value("message", std::string());
}

}  // namespace qv::profile::testing
