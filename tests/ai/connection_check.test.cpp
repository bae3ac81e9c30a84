#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "ai/connection_check.hpp"
#include "ai/credential_store.hpp"
#include "ai/support/ai_fixture.hpp"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
using testing::AiFixture;
using testing::code_and_message;

constexpr const char* kBalance =
    R"({"is_available":true,"balance_infos":[)"
    R"({"currency":"CNY","total_balance":"110.00","granted_balance":"10.00","topped_up_balance":"100.00"},)"
    R"({"currency":"USD"},)"
    R"({"currency":"USD","total_balance":"5.00","granted_balance":3}]})";

class ConnectionCheck : public AiFixture {
 protected:
  ConnectionCheck() { use_adapter(provider_.base_url() + "/", std::string("sk-live-old-key")); }
  std::optional<std::string> stored() {
    auto k = load_deepseek_api_key(credential_dir(), workspace_id());
    EXPECT_TRUE(k.has_value());
    return k ? *k : std::nullopt;
  }
  std::optional<std::string> live() { return *deepseek().read_api_key(); }
};

TEST_F(ConnectionCheck, AWorkingCandidateBecomesTheLiveAndTheStoredKey) {
  provider_.reply(200, kBalance);
  Json data = ok("ai_check_deepseek_connection", Json{{"apiKey", "  sk-new-candidate-key  "}});
  EXPECT_EQ(data["connected"], true);
  EXPECT_EQ(data["isAvailable"], true);
  const std::string text = raw("ai_check_deepseek_connection", Json{{"apiKey", "  sk-new-candidate-key  "}});
  EXPECT_EQ(text.substr(0, text.find("\"checkedAt\"")),
            R"({"ok":true,"data":{"connected":true,"isAvailable":true,"balances":[{"currency":"CNY","totalBalance":"110.00","grantedBalance":"10.00","toppedUpBalance":"100.00"},)"
            R"({"currency":"USD","totalBalance":"5.00","grantedBalance":"0","toppedUpBalance":"0"}],)");
  EXPECT_TRUE(std::regex_match(data["checkedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << data["checkedAt"];

  auto got = provider_.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].path, "/user/balance");
  EXPECT_EQ(got[0].authorization, "Bearer sk-new-candidate-key");
  EXPECT_EQ(got[0].accept, "application/json");
  EXPECT_EQ(live(), "sk-new-candidate-key");
  EXPECT_EQ(stored(), "sk-new-candidate-key");
}

TEST_F(ConnectionCheck, AFailedCheckPutsTheEarlierKeyBackAndStoresNothing) {
  ASSERT_TRUE(store_deepseek_api_key(credential_dir(), workspace_id(), "sk-stored-before"));
  provider_.reply(402, "{}");
  Json e = err("ai_check_deepseek_connection", Json{{"apiKey", "sk-candidate-poor"}});
  EXPECT_EQ(code_and_message(e), "AI_CONNECTION_CHECK_FAILED DeepSeek 账户余额不足。");
  EXPECT_EQ(e["retryable"], false);
  EXPECT_EQ(e["details"], (Json{{"httpStatus", 402}}));
  EXPECT_EQ(live(), "sk-live-old-key");
  EXPECT_EQ(stored(), "sk-stored-before");

  // The absence of a key is put back as well.
  ASSERT_TRUE(deepseek().set_api_key(std::nullopt));
  provider_.reply(401, "{}");
  (void)err("ai_check_deepseek_connection", Json{{"apiKey", "sk-candidate-bad"}});
  EXPECT_EQ(live(), std::nullopt);
}

TEST_F(ConnectionCheck, WithoutACandidateTheLiveKeyIsCheckedAndNothingChanges) {
  provider_.reply(200, "{}");
  for (Json args : {Json{{"apiKey", nullptr}}, Json::object(), Json{{"apiKey", "   "}}}) {
    Json data = ok("ai_check_deepseek_connection", args);
    EXPECT_EQ(data["isAvailable"], false);
    EXPECT_EQ(data["balances"], Json::array());
  }
  for (const auto& r : provider_.received()) EXPECT_EQ(r.authorization, "Bearer sk-live-old-key");
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_FALSE(fs::exists(credential_dir()));

  ASSERT_TRUE(deepseek().set_api_key(std::nullopt));
  Json e = err("ai_check_deepseek_connection", Json{{"apiKey", nullptr}});
  EXPECT_EQ(e["code"], "AI_API_KEY_MISSING");
}

TEST_F(ConnectionCheck, NoWorkspaceFailsBeforeAnyTraffic) {
  close_workspace();
  for (Json args : {Json{{"apiKey", nullptr}}, Json{{"apiKey", "sk-candidate"}}}) {
    EXPECT_EQ(err("ai_check_deepseek_connection", args)["code"], "WORKSPACE_NOT_INITIALIZED");
  }
  EXPECT_TRUE(provider_.received().empty());
  EXPECT_EQ(live(), "sk-live-old-key");
}

TEST_F(ConnectionCheck, StatusAndTransportFailures) {
  struct Case {
    testing::ScriptedReply reply;
    std::string message;
    bool retryable;
    Json details;  // a string: only that key is present
  };
  const Case cases[] = {
      {{401, "{}"}, "DeepSeek API Key 无效或已失效，请重新配置。", false, Json{{"httpStatus", 401}}},
      {{429, "{}"}, "DeepSeek 请求过于频繁，请稍后重试。", false, Json{{"httpStatus", 429}}},
      {{503, "<html>"}, "DeepSeek 连通性检测失败，请稍后重试。", true, Json{{"httpStatus", 503}}},
      {{404, "{}"}, "DeepSeek 连通性检测失败，请稍后重试。", false, Json{{"httpStatus", 404}}},
      {{200, "<html>"}, "DeepSeek 余额接口返回了无法识别的数据。", true, "cause"},
      {{200, kBalance, true}, "无法读取 DeepSeek 余额接口返回结果。", true, "cause"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    provider_.reply(c.reply);
    Json e = err("ai_check_deepseek_connection", Json{{"apiKey", nullptr}});
    EXPECT_EQ(code_and_message(e), "AI_CONNECTION_CHECK_FAILED " + c.message);
    EXPECT_EQ(e["retryable"], c.retryable);
    if (c.details.is_string()) {
      EXPECT_TRUE(e["details"]["cause"].is_string()) << e;
    } else {
      EXPECT_EQ(e["details"], c.details);
    }
  }
  use_adapter("http://127.0.0.1:1", std::string("sk-live-old-key"));
  Json e = err("ai_check_deepseek_connection", Json{{"apiKey", nullptr}});
  EXPECT_EQ(code_and_message(e), "AI_CONNECTION_CHECK_FAILED 无法连接 DeepSeek，请检查网络、代理或防火墙。");
  EXPECT_TRUE(e["details"]["cause"].is_string());
}

TEST_F(ConnectionCheck, AWorkingCandidateThatCannotBeStoredIsNotKept) {
  // The credentials folder cannot be made: a plain file sits in its place.
  fs::create_directories(credential_dir().parent_path());
  std::ofstream(credential_dir()) << "x";
  provider_.reply(200, kBalance);
  Json e = err("ai_check_deepseek_connection", Json{{"apiKey", "sk-good-but-unsaved"}});
  EXPECT_EQ(code_and_message(e), "AI_CREDENTIAL_WRITE_FAILED 无法创建 AI 凭据安全目录。");
  EXPECT_EQ(e["retryable"], true);
  EXPECT_TRUE(e["details"].contains("osCode"));
  EXPECT_EQ(live(), "sk-live-old-key");
}

TEST(ParseBalanceInfo, MissingOrMistypedMembers) {
  EXPECT_FALSE(parse_balance_info(Json::parse(R"({"currency":"CNY"})")));
  EXPECT_FALSE(parse_balance_info(Json::parse(R"({"currency":1,"total_balance":"1"})")));
  EXPECT_FALSE(parse_balance_info(Json::parse(R"("CNY")")));
  auto b = parse_balance_info(Json::parse(R"({"currency":"CNY","total_balance":"1","topped_up_balance":null})"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->granted_balance, "0");
  EXPECT_EQ(b->topped_up_balance, "0");
}

TEST(CheckedAt, FractionDigitsAreTheFewestThatAreExact) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{2026y / 12 / 15} + 8h + 30min;
  EXPECT_EQ(rfc3339_offset_text(base), "2026-12-15T08:30:00+00:00");
  EXPECT_EQ(rfc3339_offset_text(base + 120ms), "2026-12-15T08:30:00.120+00:00");
  EXPECT_EQ(rfc3339_offset_text(base + 1500us), "2026-12-15T08:30:00.001500+00:00");
  EXPECT_EQ(rfc3339_offset_text(base + 7ns), "2026-12-15T08:30:00.000000007+00:00");
}

}  // namespace
}  // namespace qv::ai
