/*
 * Builds the harness for AI command tests: a real workspace in a temporary folder, an app state
 * whose AI service is a DeepSeek adapter aimed at the local fake provider, and a command entry
 * that tests drive by command name. The constructor's order matters: commands are bound once per
 * process, the workspace folder is created and opened, the state is built, and the adapter is
 * installed into it. The workspace is then put in the state's slot, and the app handle and entry
 * are built last because each wraps the one before. The call helpers all go through that single
 * entry.
 */
#include "ai/support/ai_fixture.hpp"

#include <mutex>
#include <stdexcept>

#include "ai/ai_commands.hpp"
#include "storage/workspace_store.hpp"
#include "support/command_calls.hpp"

namespace qv::ai::testing {

namespace fs = std::filesystem;

// Starts the server with a default reply, so requests made before any `reply` call still get an
// answer.
FakeProvider::FakeProvider() : ScriptedHttpServer(::qv::testing::ScriptedHttpReply{}) {}

// Each call installs a one-entry script holding the status, body and break flag.
void FakeProvider::reply(ScriptedReply r) { script({{r.status, std::move(r.body), 0, r.break_body}}); }

std::string chat_reply(const Json& content) {
  // Any JSON value works as `content`, a string or an object, and it is embedded unchanged as the
  // single choice's message content.
  return Json{{"id", "chatcmpl-1"},
              {"object", "chat.completion"},
              {"choices", Json::array({Json{{"index", 0},
                                            {"message", Json{{"role", "assistant"}, {"content", content}}},
                                            {"finish_reason", "stop"}}})}}
      .dump();
}

AiFixture::AiFixture() {
  // `call_once` keeps command binding to one time per test process, even though every test builds
  // a new fixture.
  static std::once_flag bound;
  std::call_once(bound, [] { bind_ai_commands(); });

  const fs::path root = dir_.path() / "Quorvane Work";
  // The `.quorvane` folder must exist before `open_test_workspace` opens the root.
  fs::create_directories(root / ".quorvane");
  workspace_ = qv::testing::open_test_workspace(root);

  state_ = std::make_shared<app::AppState>(dir_.path() / "appdata" / "workspace-locator.json");
  // Needs `state_` already built; no key is given, so the adapter starts without one.
  use_adapter(provider_.base_url(), std::nullopt);
  // Throwing fails fixture construction, so no test runs without a workspace in the slot.
  if (!app::replace_workspace(*state_, workspace_)) throw std::runtime_error("replace_workspace");
  app_ = std::make_unique<RecordingAppHandle>(dir_.path() / "appdata");
  app_->manage_state(state_);
  entry_ = std::make_unique<commands::CommandEntry>(*app_, 1);
}

// Drops the entry in the destructor body, before any member, including `app_` and `state_`, is
// destroyed.
AiFixture::~AiFixture() { entry_.reset(); }

void AiFixture::use_adapter(std::string base_url, std::optional<std::string> key, std::string model) {
  // A fresh `AiServiceState` each time, so nothing from a previous adapter carries over.
  auto ai = std::make_shared<AiServiceState>();
  ai->deepseek = std::make_shared<DeepSeekAdapter>(std::move(base_url), std::move(key), std::move(model));
  // `adapter` and `deepseek` share one object, so `deepseek()` reaches the adapter the commands
  // actually use.
  ai->adapter = ai->deepseek;
  state_->ai = std::move(ai);
}

void AiFixture::close_workspace() { (void)app::replace_workspace(*state_, nullptr); }

Json AiFixture::call(std::string_view name, const Json& args) { return qv::testing::call_entry(*entry_, name, args); }

Json AiFixture::ok(std::string_view name, const Json& args) { return qv::testing::ok_data(*entry_, name, args); }

Json AiFixture::err(std::string_view name, const Json& args) { return qv::testing::error_data(*entry_, name, args); }

std::string AiFixture::rejected(std::string_view name, const Json& args) { return qv::testing::refusal_text(*entry_, name, args); }

// Returns the entry's text unparsed, so tests can check key order.
std::string AiFixture::raw(std::string_view name, const Json& args) { return entry_->call(name, args.dump()).text; }

Json AiFixture::scalar(const std::string& sql, const std::string& arg) { return qv::testing::query_scalar(db(), sql, arg); }

void AiFixture::exec(const std::string& sql) { qv::testing::exec_sql(db(), sql); }

std::string code_and_message(const Json& error) {
  // A missing field becomes empty; `{"code":"X"}` gives "X ".
  return error.value("code", std::string()) + " " + error.value("message", std::string());
}

}  // namespace qv::ai::testing
