#include "records/support/records_fixture.hpp"

#include <cstdlib>
#include <mutex>

#include "records/records_commands.hpp"
#include "storage/workspace_store.hpp"

namespace qv::records::testing {

namespace fs = std::filesystem;

RecordsFixture::RecordsFixture() {
  static std::once_flag bound;
  std::call_once(bound, [] { bind_records_commands(); });

  if (const char* old = std::getenv("XDG_DATA_HOME")) saved_xdg_ = old;
  ::setenv("XDG_DATA_HOME", (dir_.path() / "xdg").c_str(), 1);

  const fs::path root = fs::canonical(dir_.path()) / "Quorvane Work";
  fs::create_directories(root / ".quorvane" / "recycle");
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

RecordsFixture::~RecordsFixture() {
  entry_.reset();
  if (saved_xdg_)
    ::setenv("XDG_DATA_HOME", saved_xdg_->c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

Json RecordsFixture::call(std::string_view name, const Json& args) {
  auto answer = entry_->call(name, args.dump());
  EXPECT_TRUE(answer.resolved) << name << ": " << answer.text;
  auto parsed = json::parse(answer.text);
  EXPECT_TRUE(parsed.has_value()) << answer.text;
  return parsed ? *parsed : Json();
}

Json RecordsFixture::ok(std::string_view name, const Json& args) {
  Json reply = call(name, args);
  EXPECT_EQ(reply.value("ok", false), true) << name << " " << args.dump() << " -> " << reply.dump();
  return reply.contains("data") ? reply["data"] : Json();
}

Json RecordsFixture::err(std::string_view name, const Json& args) {
  Json reply = call(name, args);
  EXPECT_EQ(reply.value("ok", true), false) << name << " " << args.dump() << " -> " << reply.dump();
  return reply.contains("error") ? reply["error"] : Json();
}

std::string RecordsFixture::rejected(std::string_view name, const Json& args) {
  auto answer = entry_->call(name, args.dump());
  EXPECT_FALSE(answer.resolved) << name << ": " << answer.text;
  return answer.text;
}

Json RecordsFixture::scalar(const std::string& sql, const std::string& arg) {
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

void RecordsFixture::exec(const std::string& sql) {
  auto c = db().lock();
  if (!c) throw std::runtime_error(c.error().message);
  if (auto r = c->exec(sql); !r) throw std::runtime_error(r.error().message);
}

std::string code_and_message(const Json& error) {
  return error.value("code", std::string()) + " " + error.value("message", std::string());
}

}  // namespace qv::records::testing
