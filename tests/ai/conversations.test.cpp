#include <gtest/gtest.h>

#include <thread>

#include "ai/support/ai_fixture.hpp"

namespace qv::ai {
namespace {

using testing::AiFixture;
using testing::code_and_message;

Json pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
  Json out = Json::array();
  for (const auto& [role, content] : list) out.push_back(Json::array({role, content}));
  return out;
}

// The reply text names the keys in this order (records keep their declared order).
bool keys_in_order(const std::string& text, std::initializer_list<const char*> keys) {
  std::size_t at = 0;
  for (const char* k : keys) {
    at = text.find("\"" + std::string(k) + "\":", at);
    if (at == std::string::npos) return false;
  }
  return true;
}

class Conversations : public AiFixture {
 protected:
  Json save(const std::string& title, Json messages = Json::array(), Json attached = nullptr, Json specialist = nullptr) {
    return ok("ai_conversation_save", Json{{"title", title}, {"attachedFileName", attached},
                                           {"specialistId", specialist}, {"messages", messages}});
  }
  Json autosave(Json id, Json messages, Json extra = Json::object()) {
    Json args = {{"id", id}, {"title", "自动保存"}, {"messages", messages}};
    args.update(extra);
    return call("ai_conversation_autosave", args);
  }
  Json messages(const std::string& id) { return ok("ai_conversation_messages", Json{{"id", id}}); }
  std::vector<std::string> titles(Json query) {
    std::vector<std::string> out;
    for (const auto& c : ok("ai_conversation_list", Json{{"query", query}})) out.push_back(c["title"]);
    return out;
  }
};

TEST_F(Conversations, SaveStoresTheConversationAndItsMessagesInOrder) {
  Json c = save("  三年级作文指导  ", pairs({{"user", "怎么写开头？"}, {"assistant", ""}}), "作文要求.docx",
                "  lesson-design ");
  EXPECT_EQ(c["title"], "三年级作文指导");
  EXPECT_EQ(c["attachedFileName"], "作文要求.docx");
  EXPECT_EQ(c["specialistId"], "lesson-design");
  EXPECT_EQ(c["status"], "active");
  EXPECT_EQ(c["createdAt"], c["updatedAt"]);
  EXPECT_EQ(c["id"].get<std::string>().size(), 36u);
  EXPECT_TRUE(keys_in_order(raw("ai_conversation_list", Json::object()),
                            {"id", "title", "attachedFileName", "specialistId", "createdAt", "updatedAt", "status"}));

  Json m = messages(c["id"]);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0]["sequenceNo"], 0);
  EXPECT_EQ(m[0]["role"], "user");
  EXPECT_EQ(m[0]["content"], "怎么写开头？");
  EXPECT_EQ(m[1]["sequenceNo"], 1);
  EXPECT_EQ(m[1]["content"], "");
  EXPECT_EQ(m[1]["conversationId"], c["id"]);
  EXPECT_EQ(m[1]["createdAt"], c["createdAt"]);
  EXPECT_TRUE(keys_in_order(raw("ai_conversation_messages", Json{{"id", c["id"]}}),
                            {"id", "conversationId", "role", "content", "sequenceNo", "createdAt"}));

  Json empty = save("空对话");
  EXPECT_EQ(messages(empty["id"]), Json::array());
  EXPECT_EQ(empty["attachedFileName"], nullptr);
  EXPECT_EQ(empty["specialistId"], nullptr);
}

TEST_F(Conversations, InputIsCheckedBeforeAnythingIsWritten) {
  struct Case {
    std::string title;
    Json attached, specialist, messages;
    std::string error;
  };
  const Case cases[] = {
      {"  \t", nullptr, nullptr, Json::array(), "INVALID_ARGUMENT 对话名称不能为空。"},
      {"t", "C:\\资料\\a.docx", nullptr, Json::array(), "PRIVACY_VIOLATION 历史附件只能保存文件名，不能保存路径。"},
      {"t", "资料/a.docx", nullptr, Json::array(), "PRIVACY_VIOLATION 历史附件只能保存文件名，不能保存路径。"},
      {"t", nullptr, "Lesson-Design", Json::array(), "INVALID_ARGUMENT 专项助手类型无效。"},
      {"t", nullptr, "copilot", Json::array(), "INVALID_ARGUMENT 专项助手类型无效。"},
      {"t", nullptr, nullptr, pairs({{"user", "a"}, {"User", "b"}}), "INVALID_ARGUMENT 对话角色无效。"},
      {"t", nullptr, nullptr, pairs({{"system", "a"}}), "INVALID_ARGUMENT 对话角色无效。"},
  };
  for (const auto& c : cases) {
    Json e = err("ai_conversation_save", Json{{"title", c.title}, {"attachedFileName", c.attached},
                                              {"specialistId", c.specialist}, {"messages", c.messages}});
    EXPECT_EQ(code_and_message(e), c.error);
    EXPECT_EQ(e["retryable"], false);
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM ai_saved_conversations"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM ai_saved_messages"), 0);

  // Blank specialist ids store NULL; an empty file name is kept as the empty text.
  Json blank = save("t", Json::array(), "", "   ");
  EXPECT_EQ(blank["specialistId"], nullptr);
  EXPECT_EQ(blank["attachedFileName"], "");
  EXPECT_EQ(save("t", Json::array(), " 教案.docx ", "")["attachedFileName"], " 教案.docx ");
}

TEST_F(Conversations, MessageListsInAnotherFormAreRefusedBeforeTheBody) {
  const std::string refusal = rejected(
      "ai_conversation_save",
      Json{{"title", "t"}, {"messages", Json::array({Json{{"role", "user"}, {"content", "x"}}})}});
  EXPECT_EQ(refusal, "invalid args `messages` for command `ai_conversation_save`: invalid type: map, expected a tuple of size 2");
  EXPECT_EQ(scalar("SELECT count(*) FROM ai_saved_conversations"), 0);
}

TEST_F(Conversations, AutosaveReplacesTheWholeConversationOrNothing) {
  Json first = autosave(nullptr, pairs({{"user", "1"}, {"assistant", "2"}, {"user", "3"}, {"assistant", "4"},
                                        {"user", "5"}}),
                        Json{{"attachedFileName", "a.docx"}, {"specialistId", "homeroom-work"}})["data"];
  const std::string id = first["id"];
  std::this_thread::sleep_for(std::chrono::milliseconds(3));

  Json second = autosave(id, pairs({{"user", "x"}, {"assistant", "y"}, {"user", "z"}}))["data"];
  EXPECT_EQ(second["id"], id);
  EXPECT_EQ(second["createdAt"], first["createdAt"]);
  EXPECT_GT(second["updatedAt"].get<std::string>(), first["updatedAt"].get<std::string>());
  EXPECT_EQ(second["attachedFileName"], nullptr);  // left out: NULL replaces the earlier name
  EXPECT_EQ(second["specialistId"], nullptr);
  Json m = messages(id);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[2]["sequenceNo"], 2);
  EXPECT_EQ(m[2]["content"], "z");

  // A bad role in the third message undoes the whole call.
  Json failed = autosave(id, pairs({{"user", "p"}, {"assistant", "q"}, {"tool", "r"}}),
                         Json{{"attachedFileName", "b.docx"}});
  EXPECT_EQ(code_and_message(failed["error"]), "INVALID_ARGUMENT 对话角色无效。");
  EXPECT_EQ(messages(id), m);
  Json listed = ok("ai_conversation_list", Json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], second);

  // Unknown and trashed ids create nothing.
  EXPECT_EQ(code_and_message(autosave("never-saved", Json::array())["error"]), "FILE_NOT_FOUND 对话不存在。");
  ok("ai_conversation_delete", Json{{"id", id}});
  EXPECT_EQ(code_and_message(autosave(id, Json::array())["error"]), "FILE_NOT_FOUND 对话不存在。");
  EXPECT_EQ(scalar("SELECT count(*) FROM ai_saved_conversations"), 1);
  EXPECT_EQ(scalar("SELECT title FROM ai_saved_conversations"), "自动保存");
}

TEST_F(Conversations, RenameKeepsTheTitleAsGiven) {
  const std::string id = save("旧名称")["id"];
  EXPECT_EQ(ok("ai_conversation_rename", Json{{"id", id}, {"title", "  新名称 "}})["title"], "  新名称 ");
  EXPECT_EQ(ok("ai_conversation_rename", Json{{"id", id}, {"title", ""}})["title"], "");
  EXPECT_EQ(code_and_message(err("ai_conversation_rename", Json{{"id", "nope"}, {"title", "x"}})),
            "FILE_NOT_FOUND 对话不存在。");
}

TEST_F(Conversations, DeleteTrashesAndKeepsTheMessages) {
  const std::string id = save("要删除的", pairs({{"user", "hi"}}))["id"];
  EXPECT_EQ(raw("ai_conversation_delete", Json{{"id", id}}), R"({"ok":true,"data":null})");
  const Json first_update = scalar("SELECT updated_at FROM ai_saved_conversations WHERE id=?1", id);
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  ok("ai_conversation_delete", Json{{"id", id}});
  EXPECT_GT(scalar("SELECT updated_at FROM ai_saved_conversations WHERE id=?1", id).get<std::string>(),
            first_update.get<std::string>());
  EXPECT_EQ(scalar("SELECT status FROM ai_saved_conversations WHERE id=?1", id), "trashed");
  EXPECT_EQ(titles(nullptr), std::vector<std::string>{});
  EXPECT_EQ(code_and_message(err("ai_conversation_rename", Json{{"id", id}, {"title", "x"}})),
            "FILE_NOT_FOUND 对话不存在。");
  EXPECT_EQ(messages(id).size(), 1u);
  EXPECT_EQ(code_and_message(err("ai_conversation_delete", Json{{"id", "unknown"}})), "FILE_NOT_FOUND 对话不存在。");
  EXPECT_EQ(messages("unknown"), Json::array());
}

TEST_F(Conversations, ListMatchesTitlesAsPlainTextNewestFirst) {
  for (const char* t : {"Unit 1 复习", "100% 完成", "a_b 计划", "axb 计划"}) {
    save(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_EQ(titles(nullptr), (std::vector<std::string>{"axb 计划", "a_b 计划", "100% 完成", "Unit 1 复习"}));
  EXPECT_EQ(titles(""), titles(nullptr));
  EXPECT_EQ(titles("UNIT"), std::vector<std::string>{"Unit 1 复习"});
  EXPECT_EQ(titles("复习"), std::vector<std::string>{"Unit 1 复习"});
  // Wildcard characters typed into the search stand for themselves.
  EXPECT_EQ(titles("%"), std::vector<std::string>{"100% 完成"});
  EXPECT_EQ(titles("a_b"), std::vector<std::string>{"a_b 计划"});
  EXPECT_EQ(titles("\\"), std::vector<std::string>{});
}

TEST_F(Conversations, EveryCommandNeedsTheWorkspace) {
  close_workspace();
  for (auto [name, args] : {std::pair{"ai_conversation_list", Json::object()},
                            std::pair{"ai_conversation_messages", Json{{"id", "x"}}},
                            std::pair{"ai_conversation_save", Json{{"title", "t"}, {"messages", Json::array()}}},
                            std::pair{"ai_conversation_delete", Json{{"id", "x"}}},
                            std::pair{"ai_privacy_has_consent", Json::object()},
                            std::pair{"ai_privacy_consent", Json{{"version", "v1"}}}}) {
    EXPECT_EQ(err(name, args)["code"], "WORKSPACE_NOT_INITIALIZED") << name;
  }
}

TEST_F(Conversations, PrivacyConsentIsOneRowPerWorkspace) {
  EXPECT_EQ(ok("ai_privacy_has_consent", Json::object()), false);
  EXPECT_EQ(raw("ai_privacy_consent", Json{{"version", "2026-09"}}), R"({"ok":true,"data":null})");
  EXPECT_EQ(ok("ai_privacy_has_consent", Json::object()), true);
  const Json first_time = scalar("SELECT consented_at FROM ai_privacy_consent");
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  ok("ai_privacy_consent", Json{{"version", ""}});
  EXPECT_EQ(scalar("SELECT count(*) FROM ai_privacy_consent"), 1);
  EXPECT_EQ(scalar("SELECT version FROM ai_privacy_consent"), "");
  EXPECT_GT(scalar("SELECT consented_at FROM ai_privacy_consent").get<std::string>(), first_time.get<std::string>());
  EXPECT_EQ(ok("ai_privacy_has_consent", Json::object()), true);
  EXPECT_NE(rejected("ai_privacy_consent", Json::object()).find("missing required key version"), std::string::npos);
}

}  // namespace
}  // namespace qv::ai
