#include <gtest/gtest.h>

#include "ai/deepseek_chat.hpp"
#include "ai/support/ai_fixture.hpp"

namespace qv::ai {
namespace {

using testing::AiFixture;
using testing::code_and_message;

Json request(std::string prompt, Json attachment = nullptr, std::string mode = "lesson-plan") {
  Json r = {{"prompt", std::move(prompt)}, {"mode", std::move(mode)}, {"simulateFailure", false},
            {"simulateCancel", false}};
  if (!attachment.is_discarded()) r["attachmentText"] = std::move(attachment);
  return Json{{"request", r}};
}

class PrototypeSend : public AiFixture {
 protected:
  PrototypeSend() { use_adapter(provider_.base_url() + "//", std::string("sk-test-key-123456")); }

  // (status, provider, error code) of every usage row, oldest first.
  std::vector<std::string> usage_rows() {
    std::vector<std::string> out;
    auto c = db().lock();
    auto rows = c->query_all(
        "SELECT request_status||' '||provider||' '||coalesce(error_code,'-') FROM ai_usage_events ORDER BY rowid",
        [](storage::Row& r) { return r.text(0); });
    if (rows) out = *rows;
    return out;
  }
};

TEST_F(PrototypeSend, SendsTheChatRequestInItsExactFormAndTrimsTheAnswer) {
  provider_.reply(200, testing::chat_reply("\n  答案：先复习，再练习。 \n"));
  Json data = ok("ai_prototype_send", request("  写一份教案  ", "第一段"));
  EXPECT_EQ(data.dump(), R"({"content":"答案：先复习，再练习。","provider":"deepseek"})");

  auto got = provider_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/chat/completions");  // trailing slashes of the base address removed
  EXPECT_EQ(got[0].authorization, "Bearer sk-test-key-123456");
  EXPECT_EQ(got[0].content_type, "application/json; charset=utf-8");
  EXPECT_EQ(got[0].body,
            R"({"messages":[{"content":"你是 Quorvane 的教师 AI 助手。请用清晰、准确、适合教师使用的中文回答。不要声称执行了本地文件操作。","role":"system"},)"
            R"({"content":"任务模式：lesson-plan\n\n写一份教案\n\n附件正文：\n第一段","role":"user"}],"model":"deepseek-v4-flash","stream":false})");
  EXPECT_EQ(usage_rows(), std::vector<std::string>{"success deepseek -"});
}

TEST(ChatUserText, PartsAreLeftOutOnlyWhenEmpty) {
  struct Case {
    std::optional<std::string> attachment;
    std::string mode, prompt, expected;
  };
  const Case cases[] = {
      {std::nullopt, "m", "p", "任务模式：m\n\np"},
      {std::string(), "m", "p", "任务模式：m\n\np"},
      {std::string("   "), "m", "p", "任务模式：m\n\np\n\n附件正文：\n   "},
      {std::nullopt, "", " p ", "任务模式：\n\np"},
      {std::nullopt, " m ", "p", "任务模式： m \n\np"},
  };
  for (const auto& c : cases) {
    AiPrototypeRequest r{c.prompt, c.attachment, c.mode, false, false};
    EXPECT_EQ(chat_user_text(r), c.expected) << c.mode << "|" << c.prompt;
  }
}

TEST_F(PrototypeSend, ChecksComeInTheirOrderAndLeaveAUsageRowEach) {
  Json both = request("p");
  both["request"]["simulateCancel"] = true;
  both["request"]["simulateFailure"] = true;
  EXPECT_EQ(code_and_message(err("ai_prototype_send", both)), "AI_REQUEST_CANCELLED 请求已取消，未发送正文，也未扣除额度。");

  Json blank = both;
  blank["request"]["prompt"] = " \n\t ";
  EXPECT_EQ(code_and_message(err("ai_prototype_send", blank)), "INVALID_ARGUMENT 请输入要交给 AI 的具体要求。");

  ASSERT_TRUE(deepseek().set_api_key(std::nullopt));
  Json simulated = request("p");
  simulated["request"]["simulateFailure"] = true;
  Json e = err("ai_prototype_send", simulated);
  EXPECT_EQ(code_and_message(e), "AI_SERVICE_UNAVAILABLE 模拟 DeepSeek 服务暂时不可用。");
  EXPECT_EQ(e["retryable"], true);
  EXPECT_FALSE(e.contains("details"));

  Json missing = err("ai_prototype_send", request("p"));
  EXPECT_EQ(missing["code"], "AI_API_KEY_MISSING");
  EXPECT_EQ(missing["retryable"], false);

  EXPECT_TRUE(provider_.received().empty());
  EXPECT_EQ(usage_rows(), (std::vector<std::string>{"failed deepseek AI_REQUEST_CANCELLED",
                                                     "failed deepseek INVALID_ARGUMENT",
                                                     "failed deepseek AI_SERVICE_UNAVAILABLE",
                                                     "failed deepseek AI_API_KEY_MISSING"}));
}

TEST_F(PrototypeSend, StatusAndBodyFailuresMapToTheirErrors) {
  const Json cause = "cause";  // details {"cause": <the client's or reader's text>}
  const Json none;             // no details
  struct Case {
    testing::ScriptedReply reply;
    std::string message;
    bool retryable;
    Json details;
  };
  const Case cases[] = {
      {{401, "{}"}, "DeepSeek API Key 无效或已失效，请重新配置。", false, Json{{"httpStatus", 401}}},
      {{429, "{}"}, "DeepSeek 请求过于频繁或额度不足，请稍后重试。", false, Json{{"httpStatus", 429}}},
      {{503, "not json"}, "DeepSeek 服务返回错误，请稍后重试。", true, Json{{"httpStatus", 503}}},
      {{404, "{}"}, "DeepSeek 服务返回错误，请稍后重试。", false, Json{{"httpStatus", 404}}},
      {{200, "not json"}, "DeepSeek 返回的内容不是有效 JSON。", true, cause},
      {{200, testing::chat_reply("fine"), true}, "无法读取 DeepSeek 返回结果。", true, cause},
      {{200, testing::chat_reply(" \n ")}, "DeepSeek 没有返回可用内容。", true, none},
      {{200, testing::chat_reply(nullptr)}, "DeepSeek 没有返回可用内容。", true, none},
      {{200, R"({"choices":[]})"}, "DeepSeek 没有返回可用内容。", true, none},
      {{200, R"({"id":"x"})"}, "DeepSeek 没有返回可用内容。", true, none},
      {{200, R"([1,2])"}, "DeepSeek 没有返回可用内容。", true, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    provider_.reply(c.reply);
    Json e = err("ai_prototype_send", request("p"));
    EXPECT_EQ(code_and_message(e), "AI_SERVICE_UNAVAILABLE " + c.message);
    EXPECT_EQ(e["retryable"], c.retryable);
    if (c.details == cause) {
      ASSERT_TRUE(e.contains("details")) << e;
      EXPECT_EQ(e["details"].size(), 1u);
      EXPECT_TRUE(e["details"]["cause"].is_string());
    } else if (c.details.is_null()) {
      EXPECT_FALSE(e.contains("details")) << e;
    } else {
      EXPECT_EQ(e["details"], c.details);
    }
  }
}

TEST_F(PrototypeSend, NoResponseIsTheConnectError) {
  use_adapter("http://127.0.0.1:1", std::string("sk-test-key"));
  Json e = err("ai_prototype_send", request("p"));
  EXPECT_EQ(code_and_message(e), "AI_SERVICE_UNAVAILABLE 无法连接 DeepSeek 服务，请检查网络或稍后重试。");
  EXPECT_EQ(e["retryable"], true);
  EXPECT_TRUE(e["details"]["cause"].is_string());
}

TEST_F(PrototypeSend, WithoutAWorkspaceTheRequestRunsAndNoRowIsWritten) {
  provider_.reply(200, testing::chat_reply("好的"));
  close_workspace();
  EXPECT_EQ(ok("ai_prototype_send", request("p"))["content"], "好的");
  EXPECT_EQ(code_and_message(err("ai_prototype_send", request(""))), "INVALID_ARGUMENT 请输入要交给 AI 的具体要求。");
  EXPECT_EQ(scalar("SELECT count(*) FROM ai_usage_events"), 0);
}

TEST_F(PrototypeSend, TheModelInUseIsSentAndTheKeyNeverAppearsInAnError) {
  ASSERT_TRUE(deepseek().set_model("deepseek-v4-pro"));
  provider_.reply(401, "{\"error\":\"bad key sk-test-key-123456\"}");
  Json e = err("ai_prototype_send", request("p"));
  EXPECT_EQ(e.dump().find("sk-test-key"), std::string::npos);
  auto got = provider_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].body.find(R"("model":"deepseek-v4-pro")"), std::string::npos);
}

}  // namespace
}  // namespace qv::ai
