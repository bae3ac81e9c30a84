#include "ai/support/ai_fixture.hpp"

#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "ai/ai_commands.hpp"
#include "storage/workspace_store.hpp"
#include "support/command_calls.hpp"

namespace qv::ai::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "qv-ai-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  // A watcher thread of a workspace the test opened may still be writing the database's
  // side files while the tree goes; try again until nothing new appears.
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
    if (!fs::exists(path_, ec)) return;
    ::usleep(20 * 1000);
  }
}

FakeProvider::FakeProvider() : server_(std::make_unique<httplib::Server>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    ScriptedReply r;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(ReceivedRequest{req.method, req.path, req.get_header_value("Authorization"),
                                          req.get_header_value("Content-Type"), req.get_header_value("Accept"),
                                          req.body});
      r = next_;
    }
    res.status = r.status;
    if (r.break_body) {
      const std::string half = r.body.substr(0, r.body.size() / 2);
      res.set_content_provider(r.body.size(), "application/json",
                               [half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(half.data(), half.size());
                                 return false;
                               });
    } else {
      res.set_content(r.body, "application/json");
    }
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeProvider::~FakeProvider() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeProvider::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeProvider::reply(ScriptedReply r) {
  std::lock_guard<std::mutex> lock(mutex_);
  next_ = std::move(r);
}

std::vector<ReceivedRequest> FakeProvider::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::string chat_reply(const Json& content) {
  return Json{{"id", "chatcmpl-1"},
              {"object", "chat.completion"},
              {"choices", Json::array({Json{{"index", 0},
                                            {"message", Json{{"role", "assistant"}, {"content", content}}},
                                            {"finish_reason", "stop"}}})}}
      .dump();
}

AiFixture::AiFixture() {
  static std::once_flag bound;
  std::call_once(bound, [] { bind_ai_commands(); });

  const fs::path root = dir_.path() / "Quorvane Work";
  fs::create_directories(root / ".quorvane");
  workspace_ = qv::testing::open_test_workspace(root);

  state_ = std::make_shared<app::AppState>(dir_.path() / "appdata" / "workspace-locator.json");
  use_adapter(provider_.base_url(), std::nullopt);
  if (!app::replace_workspace(*state_, workspace_)) throw std::runtime_error("replace_workspace");
  app_ = std::make_unique<RecordingAppHandle>(dir_.path() / "appdata");
  app_->manage_state(state_);
  entry_ = std::make_unique<commands::CommandEntry>(*app_, 1);
}

AiFixture::~AiFixture() { entry_.reset(); }

void AiFixture::use_adapter(std::string base_url, std::optional<std::string> key, std::string model) {
  auto ai = std::make_shared<AiServiceState>();
  ai->deepseek = std::make_shared<DeepSeekAdapter>(std::move(base_url), std::move(key), std::move(model));
  ai->adapter = ai->deepseek;
  state_->ai = std::move(ai);
}

void AiFixture::close_workspace() { (void)app::replace_workspace(*state_, nullptr); }

Json AiFixture::call(std::string_view name, const Json& args) { return qv::testing::call_entry(*entry_, name, args); }

Json AiFixture::ok(std::string_view name, const Json& args) { return qv::testing::ok_data(*entry_, name, args); }

Json AiFixture::err(std::string_view name, const Json& args) { return qv::testing::error_data(*entry_, name, args); }

std::string AiFixture::rejected(std::string_view name, const Json& args) { return qv::testing::refusal_text(*entry_, name, args); }

std::string AiFixture::raw(std::string_view name, const Json& args) { return entry_->call(name, args.dump()).text; }

Json AiFixture::scalar(const std::string& sql, const std::string& arg) { return qv::testing::query_scalar(db(), sql, arg); }

void AiFixture::exec(const std::string& sql) { qv::testing::exec_sql(db(), sql); }

std::string code_and_message(const Json& error) {
  return error.value("code", std::string()) + " " + error.value("message", std::string());
}

}  // namespace qv::ai::testing
