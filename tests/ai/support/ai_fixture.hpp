#pragma once
// A real workspace on a temporary folder behind the command entry, with the AI commands
// bound and the DeepSeek adapter pointed at a scripted fake provider on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_service_state.hpp"
#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "core/json.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"
#include "support/scripted_http_server.hpp"
#include "support/test_folder.hpp"

namespace qv::ai::testing {

using ::qv::testing::TempDir;

// What the fake provider received.
using ReceivedRequest = ::qv::testing::ScriptedHttpRequest;

// The provider's scripted answer.
struct ScriptedReply {
  int status = 200;
  std::string body;
  bool break_body = false;  // announce the body, then close the connection halfway
};

// Answers 200 with an empty body until a reply is set; then that reply answers every
// request until the next one is set.
class FakeProvider : public ::qv::testing::ScriptedHttpServer {
 public:
  FakeProvider();
  void reply(ScriptedReply r);
  void reply(int status, std::string body) { reply(ScriptedReply{status, std::move(body), false}); }
};

// A DeepSeek reply holding `content` as the first choice's message.
std::string chat_reply(const Json& content);

class AiFixture : public ::testing::Test {
 public:
  AiFixture();
  ~AiFixture() override;

  Json call(std::string_view name, const Json& args);
  Json ok(std::string_view name, const Json& args);
  Json err(std::string_view name, const Json& args);
  std::string rejected(std::string_view name, const Json& args);
  // The reply text as the command entry wrote it (key order kept).
  std::string raw(std::string_view name, const Json& args);

  // Replaces the AI service with a DeepSeek adapter at `base_url` holding `key`.
  void use_adapter(std::string base_url, std::optional<std::string> key, std::string model = kDefaultModel);
  // Empties the workspace slot.
  void close_workspace();

  storage::Database& db() { return *workspace_->database; }
  const std::string& workspace_id() const { return workspace_->record.id; }
  DeepSeekAdapter& deepseek() { return *state_->ai->deepseek; }
  const std::filesystem::path& credential_dir() const { return state_->credential_dir; }
  Json scalar(const std::string& sql, const std::string& arg = {});
  void exec(const std::string& sql);

  TempDir dir_;
  FakeProvider provider_;
  std::shared_ptr<storage::OpenWorkspace> workspace_;
  std::shared_ptr<app::AppState> state_;
  std::unique_ptr<RecordingAppHandle> app_;
  std::unique_ptr<commands::CommandEntry> entry_;
};

std::string code_and_message(const Json& error);

}  // namespace qv::ai::testing
