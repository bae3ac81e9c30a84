#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/ai_requests.hpp"
#include "ai/ai_service_state.hpp"
#include "ai/credential_store.hpp"
#include "ai/support/ai_fixture.hpp"

namespace qv::ai {
namespace {

using testing::AiFixture;
using testing::code_and_message;

// Sets (or, with nullptr, unsets) the three variables for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* model, const char* key, const char* base) {
    set("DEEPSEEK_MODEL", model);
    set("DEEPSEEK_API_KEY", key);
    set("DEEPSEEK_BASE_URL", base);
  }
  ~ScopedEnv() {
    for (const char* n : {"DEEPSEEK_MODEL", "DEEPSEEK_API_KEY", "DEEPSEEK_BASE_URL"}) ::unsetenv(n);
  }

 private:
  static void set(const char* name, const char* v) {
    if (v)
      ::setenv(name, v, 1);
    else
      ::unsetenv(name);
  }
};

TEST(AiConfigFromEnv, BadValuesFallBackSilently) {
  struct Case {
    const char *model, *key, *base;
    std::string want_model;
    std::optional<std::string> want_key;
    std::string want_base;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "deepseek-v4-flash", std::nullopt, "https://api.deepseek.com"},
      {"  deepseek-v4-pro\t", " sk-env ", "http://127.0.0.1:9/v1//", "deepseek-v4-pro", " sk-env ",
       "http://127.0.0.1:9/v1//"},
      {"DeepSeek-V4-Pro", "   ", "", "deepseek-v4-flash", std::nullopt, ""},
      {"gpt-4", "\xff", "\xff", "deepseek-v4-flash", std::nullopt, "https://api.deepseek.com"},
      {"\xe3\x80\x80" "deepseek-v4-flash-vision-exp", nullptr, nullptr, "deepseek-v4-flash-vision-exp", std::nullopt,
       "https://api.deepseek.com"},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.model, c.key, c.base);
    auto ai = deepseek_config_from_env();
    ASSERT_TRUE(ai->deepseek);
    EXPECT_EQ(ai->adapter.get(), ai->deepseek.get());
    EXPECT_EQ(*ai->deepseek->read_model(), c.want_model) << (c.model ? c.model : "-");
    EXPECT_EQ(*ai->deepseek->read_api_key(), c.want_key);
    EXPECT_EQ(ai->deepseek->base_url(), c.want_base);
  }
}

class Configuration : public AiFixture {};

TEST_F(Configuration, TheViewShowsTheMaskedKeyOrNull) {
  EXPECT_EQ(raw("ai_configuration", Json::object()),
            R"({"ok":true,"data":{"provider":"deepseek","model":"deepseek-v4-flash","configured":false,"maskedApiKey":null}})");
  EXPECT_EQ(raw("ai_configure_deepseek", Json{{"apiKey", "  sk-abcdefghijkl  "}}),
            R"({"ok":true,"data":{"provider":"deepseek","model":"deepseek-v4-flash","configured":true,"maskedApiKey":"sk-ab••••••••jkl"}})");
  EXPECT_EQ(*deepseek().read_api_key(), "sk-abcdefghijkl");
  EXPECT_EQ(ok("ai_select_model", Json{{"model", " deepseek-v4-flash-vision-exp "}})["model"],
            "deepseek-v4-flash-vision-exp");
  EXPECT_EQ(ok("ai_configuration", Json::object())["maskedApiKey"], "sk-ab••••••••jkl");
}

TEST_F(Configuration, RefusedChangesLeaveKeyAndModelAsTheyWere) {
  ASSERT_TRUE(deepseek().set_api_key(std::string("sk-kept-key-0001")));
  for (const char* model : {"", "deepseek-V4-pro", "deepseek-chat"}) {
    Json e = err("ai_select_model", Json{{"model", model}});
    EXPECT_EQ(code_and_message(e), "AI_MODEL_INVALID 仅支持 DeepSeek V4 Flash、V4 Pro 或 V4 Flash Vision。");
    EXPECT_EQ(e["retryable"], false);
  }
  Json e = err("ai_configure_deepseek", Json{{"apiKey", " \n "}});
  EXPECT_EQ(code_and_message(e), "AI_API_KEY_INVALID DeepSeek API Key 不能为空。");
  EXPECT_EQ(*deepseek().read_model(), "deepseek-v4-flash");
  EXPECT_EQ(*deepseek().read_api_key(), "sk-kept-key-0001");
  EXPECT_NE(rejected("ai_configure_deepseek", Json::object()).find("missing required key apiKey"), std::string::npos);
}

TEST_F(Configuration, APoisonedKeyLockIsARetryableError) {
  deepseek().poison_key_lock_for_test();
  for (auto [name, args] : {std::pair{"ai_configuration", Json::object()},
                            std::pair{"ai_configure_deepseek", Json{{"apiKey", "sk-x"}}},
                            std::pair{"ai_check_deepseek_connection", Json{{"apiKey", "sk-candidate"}}}}) {
    Json e = err(name, args);
    EXPECT_EQ(code_and_message(e), "AI_SERVICE_UNAVAILABLE AI 会话状态暂时不可用。") << name;
    EXPECT_EQ(e["retryable"], true);
  }
}

// A chat adapter without runtime configuration.
class EchoAdapter : public AiAdapter {
 public:
  std::string adapter_id() const override { return "echo"; }
  Result<std::string> send_chat_request(const AiPrototypeRequest& r) override { return "echo: " + r.prompt; }
};

TEST_F(Configuration, AnotherAdapterHasAFixedViewAndNoRuntimeConfiguration) {
  auto ai = std::make_shared<AiServiceState>();
  ai->adapter = std::make_shared<EchoAdapter>();
  state_->ai = ai;
  EXPECT_EQ(raw("ai_configuration", Json::object()),
            R"({"ok":true,"data":{"provider":"echo","model":"test-adapter","configured":true,"maskedApiKey":null}})");
  Json model = err("ai_select_model", Json{{"model", "deepseek-v4-pro"}});
  EXPECT_EQ(code_and_message(model), "AI_SERVICE_UNAVAILABLE 当前 AI 适配器不支持运行时选择模型。");
  EXPECT_EQ(model["retryable"], false);
  EXPECT_EQ(code_and_message(err("ai_configure_deepseek", Json{{"apiKey", "k"}})),
            "AI_SERVICE_UNAVAILABLE 当前 AI 适配器不支持运行时配置。");
  EXPECT_EQ(code_and_message(err("ai_check_deepseek_connection", Json{{"apiKey", "k"}})),
            "AI_SERVICE_UNAVAILABLE 当前 AI 适配器不支持运行时配置。");
  EXPECT_EQ(code_and_message(err("ai_check_deepseek_connection", Json{{"apiKey", nullptr}})),
            "AI_SERVICE_UNAVAILABLE 当前 AI 适配器不支持 DeepSeek 连通性检测。");
  Json sent = ok("ai_prototype_send", Json{{"request", {{"prompt", "hi"}, {"mode", "m"}, {"simulateFailure", false},
                                                         {"simulateCancel", false}}}});
  EXPECT_EQ(sent, (Json{{"content", "echo: hi"}, {"provider", "echo"}}));
  EXPECT_EQ(scalar("SELECT provider FROM ai_usage_events"), "echo");
}

TEST_F(Configuration, RestoringAWorkspaceKeyUsesItsStoredKeyOrNone) {
  use_adapter(provider_.base_url(), std::string("sk-from-environment"));
  ASSERT_TRUE(store_deepseek_api_key(credential_dir(), "ws-with-key", "sk-stored-for-ws"));

  restore_ai_credential(*state_, "ws-with-key");
  EXPECT_EQ(*deepseek().read_api_key(), "sk-stored-for-ws");
  // A workspace without a stored key: neither the previous workspace's key nor the
  // environment's stays in use.
  restore_ai_credential(*state_, "ws-without-key");
  EXPECT_EQ(*deepseek().read_api_key(), std::nullopt);

  // A key file that cannot be decrypted counts as none.
  restore_ai_credential(*state_, "ws-with-key");
  std::filesystem::copy_file(api_key_file(credential_dir(), "ws-with-key"), api_key_file(credential_dir(), "ws-copied"));
  restore_ai_credential(*state_, "ws-copied");
  EXPECT_EQ(*deepseek().read_api_key(), std::nullopt);

  // At start-up the environment's key stays unless the workspace has a stored one.
  ASSERT_TRUE(deepseek().set_api_key(std::string("sk-from-environment")));
  apply_stored_ai_credential(*state_, "ws-without-key");
  EXPECT_EQ(*deepseek().read_api_key(), "sk-from-environment");
  apply_stored_ai_credential(*state_, "ws-with-key");
  EXPECT_EQ(*deepseek().read_api_key(), "sk-stored-for-ws");
}

}  // namespace
}  // namespace qv::ai
