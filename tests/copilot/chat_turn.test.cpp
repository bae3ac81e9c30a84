/*
 * Tests for run_copilot_turn and build_copilot_context, run against a scripted local ChatProvider
 * that records every HTTP request it gets. The ChatTurn fixture points each turn at the provider's
 * base URL. Its turn helper returns the raw Result, ok expects success, and messages pulls the
 * message array out of the n-th recorded request. The tests cover the request body layout, tool
 * rounds fed back to the model, the confirmation gate on destructive calls, the cap on requests,
 * how provider failures map to errors, and attachments. Attachment files are written by the
 * ChatAttachment subclass into a temporary directory for each process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "copilot/chat_turn.hpp"
#include "copilot/summaries.hpp"
#include "copilot/support/chat_provider.hpp"
#include "copilot/tool_definitions.hpp"

namespace qv::copilot {
namespace {

namespace fs = std::filesystem;
using testing::answer;
using testing::ChatProvider;
using testing::raw_reply;
using testing::sample_snapshot;
using testing::tool_call;
using testing::tool_calls;

// Only prompt and mode are set here. Confirmation, attachment, conversation and section keep their
// defaults until a test sets them.
ai::AiAgentRequest request(std::string prompt) {
  ai::AiAgentRequest r;
  r.prompt = std::move(prompt);
  r.mode = "platform-copilot";
  return r;
}

// Joins code and message so that one EXPECT_EQ checks both. ok also uses it as the failure text.
std::string code_message(const AppError& e) { return e.code + " " + e.message; }

class ChatTurn : public ::testing::Test {
 protected:
  // The endpoint is the provider URL plus a trailing slash. The first test still expects the
  // request path to be exactly /chat/completions.
  Result<CopilotTurnResult> turn(const ai::AiAgentRequest& r, Json snapshot = sample_snapshot()) {
    return run_copilot_turn("sk-turn-key", "deepseek-v4-flash", r, std::move(snapshot),
                            CopilotEndpoint{provider_.base_url() + "/", 1});
  }
  // On failure this records a test failure showing the error. It then returns a default
  // CopilotTurnResult, so the EXPECTs that follow see empty fields instead of dereferencing an
  // error.
  CopilotTurnResult ok(const ai::AiAgentRequest& r) {
    auto result = turn(r);
    EXPECT_TRUE(result.has_value()) << (result ? "" : code_message(result.error()));
    return result ? *result : CopilotTurnResult{};
  }
  // The messages of the n-th request the provider received.
  Json messages(std::size_t n) {
    // received() is read afresh on every call, so requests from earlier turns in the same test
    // still count toward n. An n out of range gives null instead of throwing.
    auto got = provider_.received();
    if (n >= got.size()) return nullptr;
    return got[n].json()["messages"];
  }

  ChatProvider provider_;
};

// The reply's surrounding newline and spaces are trimmed from content. Conversation entries,
// including one with the system role, are sent unchanged and in order between the context message
// and the prompt.
TEST_F(ChatTurn, AnAnswerWithoutToolsSendsTheWholeConversationOnce) {
  provider_.script({answer("\n  周二上午有两节课。 ")});
  auto r = request("  今天有几节课？ ");
  r.conversation = {{"user", "你好"}, {"assistant", "你好，老师"}, {"system", "照抄"}};
  const CopilotTurnResult result = ok(r);
  EXPECT_EQ(result.content, "周二上午有两节课。");
  EXPECT_EQ(result.model, "deepseek-v4-flash");
  EXPECT_TRUE(result.mutations.empty());
  EXPECT_FALSE(result.needs_confirmation);

  auto got = provider_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/chat/completions");
  EXPECT_EQ(got[0].authorization, "Bearer sk-turn-key");
  EXPECT_EQ(got[0].content_type, "application/json; charset=utf-8");
  const Json body = got[0].json();
  // Compact, keys in byte order at every depth, Chinese written as it is.
  EXPECT_EQ(got[0].body, json::free_text(body));
  // rfind with position 0 acts as a starts-with check. The body must open with the messages key
  // and then the system prompt, with the Chinese written unescaped.
  EXPECT_EQ(got[0].body.rfind(R"({"messages":[{"content":"你是 Quorvane 的平台操作助手。)", 0), 0u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"messages", "model", "tool_choice", "tools"}));
  EXPECT_EQ(body["model"], "deepseek-v4-flash");
  EXPECT_EQ(body["tool_choice"], "auto");
  EXPECT_EQ(body["tools"], platform_tool_definitions());

  const Json& m = body["messages"];
  // Six messages: the system prompt, the context, the three conversation entries, then the prompt.
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[0], (Json{{"role", "system"}, {"content", kCopilotSystemPrompt}}));
  const std::string context_text = m[1]["content"].get<std::string>();
  ASSERT_EQ(context_text.rfind("当前平台数据：", 0), 0u);
  // The context follows a fixed prefix. Re-serialising the parsed context with free_text must give
  // back the same text, so it is sent compact and key-ordered like the body.
  const Json context = json::parse(context_text.substr(std::string("当前平台数据：").size())).value();
  EXPECT_EQ(context_text.substr(std::string("当前平台数据：").size()), json::free_text(context));
  const Json snapshot = sample_snapshot();
  // Snapshot tasks are renamed pendingTasks. Homeroom and grades go through their summary
  // functions instead of being sent raw.
  EXPECT_EQ(context, (Json{{"today", "2026-12-15"},
                           {"now", "2026-12-15 09:30:00"},
                           {"weekday", "周二"},
                           {"time", "09:30"},
                           {"currentSection", ""},
                           {"schedule", snapshot["schedule"]},
                           {"pendingTasks", snapshot["tasks"]},
                           {"countdowns", snapshot["countdowns"]},
                           {"notifications", snapshot["notifications"]},
                           {"homeroom", homeroom_summary(snapshot["homeroom"])},
                           {"grades", grades_summary(snapshot["grades"])}}));
  EXPECT_EQ(m[2], (Json{{"role", "user"}, {"content", "你好"}}));
  EXPECT_EQ(m[3], (Json{{"role", "assistant"}, {"content", "你好，老师"}}));
  EXPECT_EQ(m[4], (Json{{"role", "system"}, {"content", "照抄"}}));
  EXPECT_EQ(m[5], (Json{{"role", "user"}, {"content", "  今天有几节课？ "}}));  // untrimmed
}

// When the snapshot holds only today, every other context key becomes null, or the summary of null
// for homeroom and grades. currentSection comes from the request, and keys outside the fixed set
// are never added.
TEST_F(ChatTurn, TheContextTakesNullForMissingSnapshotKeysAndTheRequestSection) {
  auto r = request("p");
  r.current_section = "homeroom";
  const Json context = build_copilot_context(Json{{"today", "2026-12-15"}}, r);
  EXPECT_EQ(context["currentSection"], "homeroom");
  EXPECT_TRUE(context["now"].is_null());
  EXPECT_TRUE(context["schedule"].is_null());
  EXPECT_TRUE(context["pendingTasks"].is_null());
  EXPECT_EQ(context["homeroom"], homeroom_summary(nullptr));
  EXPECT_EQ(context["grades"], grades_summary(nullptr));
  EXPECT_FALSE(context.contains("workRecords"));
  EXPECT_FALSE(context.contains("timezone"));
}

// The second request holds five messages: system, context, prompt, the assistant message copied
// verbatim from the first reply, and the tool message whose content is the tool answer as compact
// JSON.
TEST_F(ChatTurn, AReadToolRoundFeedsTheResultBackToTheModel) {
  provider_.script({tool_calls({tool_call("call-1", "platform_tasks", R"({"action":"list"})")}, "我先看看"),
                    answer("您有一条待办：交教案。")});
  const CopilotTurnResult result = ok(request("我有哪些待办？"));
  EXPECT_EQ(result.content, "您有一条待办：交教案。");
  EXPECT_TRUE(result.mutations.empty());

  ASSERT_EQ(provider_.received().size(), 2u);
  const Json second = messages(1);
  ASSERT_EQ(second.size(), 5u);
  // The assistant message exactly as the provider sent it, then the tool's answer.
  EXPECT_EQ(second[3], json::parse(tool_calls({tool_call("call-1", "platform_tasks", R"({"action":"list"})")},
                                              "我先看看").body)
                           .value()["choices"][0]["message"]);
  EXPECT_EQ(second[4], (Json{{"role", "tool"},
                             {"tool_call_id", "call-1"},
                             {"content", json::free_text(Json{{"ok", true}, {"tasks", sample_snapshot()["tasks"]}})}}));
}

TEST_F(ChatTurn, OddToolCallsAreAnsweredAndTheTurnGoesOn) {
  // With its id erased, this call's tool message is sent with tool_call_id "tool", as checked
  // below. Its arguments text is not JSON.
  Json no_id = tool_call("x", "platform_tasks", "not json");
  no_id.erase("id");
  Json object_arguments = tool_call("c-2", "platform_calendar", Json{{"action", "add"}, {"name", "n"}, {"date", "2027-01-01"}});
  // Four calls in one round give four tool messages, at indexes 4 to 7 after system, context,
  // prompt and assistant. The final answer is only whitespace, including an ideographic space.
  provider_.script({tool_calls({no_id, object_arguments, tool_call("c-3", "platform_nothing", "{}"),
                                tool_call("c-4", "platform_calendar", R"({"action":"add"})")}),
                    answer(" \n\u3000")});
  const CopilotTurnResult result = ok(request("看看"));
  // A reply that is blank after trimming is replaced by this fallback text.
  EXPECT_EQ(result.content, "我已查看平台数据，但这一次没有改动。");
  EXPECT_TRUE(result.mutations.empty());

  const Json tools = messages(1);
  ASSERT_EQ(tools.size(), 8u);
  EXPECT_EQ(tools[4]["tool_call_id"], "tool");
  // Unreadable arguments reach the tool as {}: the tasks tool then lists.
  EXPECT_EQ(json::parse(tools[4]["content"].get<std::string>()).value()["ok"], true);
  // Arguments given as an object count as {}: the calendar tool lists too.
  EXPECT_EQ(json::parse(tools[5]["content"].get<std::string>()).value()["items"], sample_snapshot()["countdowns"]);
  EXPECT_EQ(tools[6]["content"], R"({"error":"未知工具：platform_nothing","ok":false})");
  EXPECT_EQ(tools[7]["content"], R"({"error":"期待日需要名称和 YYYY-MM-DD 日期。","ok":false})");
}

// The delete makes the turn stop without a second request. The calendar add from the same round
// still runs, so it appears as an applied mutation while the delete waits as a pending one.
TEST_F(ChatTurn, ADestructiveCallEndsTheTurnAndWaitsForTheTeacher) {
  provider_.script({tool_calls({tool_call("c-1", "platform_tasks", R"({"action":"delete","id":"t-1"})"),
                                tool_call("c-2", "platform_calendar", R"({"action":"add","name":"运动会","date":"2027-03-01"})")},
                               "马上删除"),
                    answer("不应再问")});
  const CopilotTurnResult result = ok(request("删掉交教案那条待办，再加个运动会"));
  EXPECT_EQ(provider_.received().size(), 1u);
  EXPECT_EQ(result.content, "以下操作需要确认后才会执行。");
  EXPECT_TRUE(result.needs_confirmation);
  EXPECT_EQ(result.pending_mutations, (std::vector<Json>{Json{{"kind", "taskDelete"}, {"id", "t-1"}}}));
  // The confirmation summary is the delete tool's own result JSON, in compact form.
  EXPECT_EQ(result.confirmation_summary, std::vector<std::string>{R"({"action":"delete","id":"t-1","ok":true})"});
  ASSERT_EQ(result.mutations.size(), 1u);  // the other call of the round still ran
  EXPECT_EQ(result.mutations[0]["kind"], "saveCountdowns");
}

TEST_F(ChatTurn, AConfirmedRequestReplaysItsListOrAppliesDestructiveCallsAtOnce) {
  // The second entry is a plain string, not an object. It is still returned unchanged, which shows
  // that the replayed list is not validated.
  const std::vector<Json> confirmed = {Json{{"kind", "taskDelete"}, {"id", "t-1"}}, Json("as it came")};
  auto replay = request("确认执行");
  replay.confirmed = true;
  replay.confirmed_mutations = confirmed;
  CopilotTurnResult result = ok(replay);
  EXPECT_EQ(result.content, "已按确认执行。");
  EXPECT_EQ(result.mutations, confirmed);
  EXPECT_FALSE(result.needs_confirmation);
  replay.confirmed_mutations = std::vector<Json>{};
  EXPECT_TRUE(ok(replay).mutations.empty());
  // Even a prompt the local timetable edit would handle is answered by the replay, and none of the
  // three replays contacts the provider.
  replay.prompt = "周三第三节改成数学";  // the replay comes before the local timetable edit
  EXPECT_EQ(ok(replay).content, "已按确认执行。");
  EXPECT_TRUE(provider_.received().empty());

  // confirmed without a list: the model runs and deletions are applied, not held back.
  provider_.script({tool_calls({tool_call("c-1", "platform_tasks", R"({"action":"delete","id":"t-1"})")}), answer("已删除。")});
  auto confirmed_only = request("删掉待办");
  confirmed_only.confirmed = true;
  result = ok(confirmed_only);
  EXPECT_EQ(result.content, "已删除。");
  EXPECT_EQ(result.mutations, (std::vector<Json>{Json{{"kind", "taskDelete"}, {"id", "t-1"}}}));
  EXPECT_FALSE(result.needs_confirmation);
  // Index 4 is the tool message for the delete. ok true shows it ran instead of being held for
  // confirmation.
  EXPECT_EQ(json::parse(messages(1)[4]["content"].get<std::string>()).value()["ok"], true);

  // a list without confirmed is ignored.
  provider_.script({answer("好的")});
  auto list_only = request("随便");
  list_only.confirmed_mutations = confirmed;
  result = ok(list_only);
  EXPECT_EQ(result.content, "好的");
  EXPECT_TRUE(result.mutations.empty());
}

// simulate_failure wins over both a confirmed replay list and a local timetable prompt. It gives a
// retryable error with no details and sends no request.
TEST_F(ChatTurn, TheSimulatedFailureComesFirst) {
  auto r = request("周三第三节改成数学");
  r.simulate_failure = true;
  r.confirmed = true;
  r.confirmed_mutations = std::vector<Json>{Json{{"kind", "taskDelete"}}};
  auto result = turn(r);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(code_message(result.error()), "AI_SERVICE_UNAVAILABLE 模拟 DeepSeek 服务暂时不可用。");
  EXPECT_TRUE(result.error().retryable);
  EXPECT_FALSE(result.error().details.has_value());
  EXPECT_TRUE(provider_.received().empty());
}

// A single scripted tool-call reply answers all eight requests. Once the cap is reached, the
// content is the fallback text when nothing changed, or the done text when mutations were
// collected.
TEST_F(ChatTurn, AtMostEightRequestsAskForTools) {
  struct Case {
    std::string arguments;
    std::string content;
  };
  const Case cases[] = {
      {R"({"action":"list"})", "我已查看平台数据，但这一次没有改动。"},
      {R"({"action":"add","name":"n","date":"2027-01-01"})", "已处理完毕。"},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    provider_.script({tool_calls({tool_call("c", "platform_calendar", c.arguments)}, "还在想")});
    const CopilotTurnResult result = ok(request("一直调用工具"));
    EXPECT_EQ(result.content, c.content);
    // sent accumulates across cases because received() keeps the requests of earlier turns.
    sent += 8;
    EXPECT_EQ(provider_.received().size(), sent);
    if (c.content == "已处理完毕。") {
      // Eight add mutations show that the tool call in the eighth reply also ran before the turn
      // ended.
      EXPECT_EQ(result.mutations.size(), 8u);
    }
  }
  // The eighth request carries seven tool rounds: 3 opening messages + 7 × (assistant + tool).
  EXPECT_EQ(messages(sent - 1).size(), 3u + 14u);
}

// HTTP 401 and 429 get their own messages, and the other statuses share a generic one. Among the
// HTTP statuses here, only 503 is retryable. HTTP errors put just httpStatus in details. Invalid
// JSON, a read failure and a connection failure carry a single cause string instead.
TEST_F(ChatTurn, ProviderFailuresEndTheTurnWithTheirError) {
  struct Case {
    testing::ProviderReply reply;
    std::string expected;
    bool retryable;
    Json details;  // null: only "cause" is checked to be a text
  };
  const Case cases[] = {
      {raw_reply(401, R"({"error":{"message":"bad key"}})"), "AI_SERVICE_UNAVAILABLE DeepSeek API Key 无效或已失效，请重新配置。",
       false, Json{{"httpStatus", 401}}},
      {raw_reply(429, "{}"), "AI_SERVICE_UNAVAILABLE DeepSeek 请求过于频繁或额度不足，请稍后重试。", false,
       Json{{"httpStatus", 429}}},
      {raw_reply(404, "not here"), "AI_SERVICE_UNAVAILABLE DeepSeek 服务返回错误，请稍后重试。", false,
       Json{{"httpStatus", 404}}},
      {raw_reply(503, "busy"), "AI_SERVICE_UNAVAILABLE DeepSeek 服务返回错误，请稍后重试。", true,
       Json{{"httpStatus", 503}}},
      {raw_reply(200, "<html>"), "AI_SERVICE_UNAVAILABLE DeepSeek 返回的内容不是有效 JSON。", true, nullptr},
      {testing::ProviderReply{200, testing::answer("截断").body, 0, true}, "AI_SERVICE_UNAVAILABLE 无法读取 DeepSeek 返回结果。",
       true, nullptr},
      {testing::ProviderReply{200, testing::answer("太慢").body, 2500, false},
       "AI_SERVICE_UNAVAILABLE 无法连接 DeepSeek 服务，请检查网络或稍后重试。", true, nullptr},
  };
  for (const auto& c : cases) {
    provider_.script({c.reply});
    auto result = turn(request("问一下"));
    ASSERT_FALSE(result.has_value()) << c.expected;
    EXPECT_EQ(code_message(result.error()), c.expected);
    EXPECT_EQ(result.error().retryable, c.retryable) << c.expected;
    ASSERT_TRUE(result.error().details.has_value()) << c.expected;
    if (c.details.is_null()) {
      EXPECT_TRUE((*result.error().details)["cause"].is_string()) << c.expected;
      EXPECT_EQ(result.error().details->size(), 1u);
    } else {
      EXPECT_EQ(*result.error().details, c.details);
    }
  }
}

TEST_F(ChatTurn, NoProviderAtTheAddressIsAConnectionFailure) {
  // Nothing listens on loopback port 1, so the request cannot connect. This maps to the same
  // retryable connection error as the slow reply case.
  auto result = run_copilot_turn("k", "m", request("问一下"), sample_snapshot(), CopilotEndpoint{"http://127.0.0.1:1", 1});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(code_message(result.error()), "AI_SERVICE_UNAVAILABLE 无法连接 DeepSeek 服务，请检查网络或稍后重试。");
  EXPECT_TRUE(result.error().retryable);
}

TEST_F(ChatTurn, RepliesWithoutAMessageGetTheFallbackText) {
  // None of these bodies holds a usable message: choices is empty or missing, the body is an
  // array, the message is null, or content is not a string. Each one still succeeds with the
  // fallback text.
  const std::string bodies[] = {R"({"choices":[]})", R"({"id":"x"})", R"([1,2])", R"({"choices":[{"message":null}]})",
                                R"({"choices":[{"message":{"content":5,"tool_calls":[]}}]})"};
  for (const auto& body : bodies) {
    provider_.script({raw_reply(200, body)});
    auto result = turn(request("问一下"));
    ASSERT_TRUE(result.has_value()) << body;
    EXPECT_EQ(result->content, "我已查看平台数据，但这一次没有改动。") << body;
  }
}

// The first round's add would have made a mutation, but the turn returns only the error from the
// second reply, with that reply's status in details.
TEST_F(ChatTurn, AFailureInALaterRoundDropsWhatTheEarlierRoundsCollected) {
  provider_.script({tool_calls({tool_call("c", "platform_calendar", R"({"action":"add","name":"n","date":"2027-01-01"})")}),
                    raw_reply(500, "oops")});
  auto result = turn(request("加期待日"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().details, (Json{{"httpStatus", 500}}));
  EXPECT_EQ(provider_.received().size(), 2u);
}

class ChatAttachment : public ChatTurn {
 protected:
  // The directory is named after the process id, so separate test processes do not share files.
  ChatAttachment() {
    dir_ = fs::temp_directory_path() / ("qv-chat-attachment-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  ~ChatAttachment() override {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    // Binary mode writes the text's bytes unchanged.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  fs::path dir_;
};

// Exactly 24000 copies of the character are sent whole with no note. One more character adds the
// note, and the excerpt is cut back to the same 24000 copies, so the tail is dropped.
TEST_F(ChatAttachment, TheFileIsSentAsAnExcerptWithANoteWhenLong) {
  std::string exact;
  for (int i = 0; i < 24000; ++i) exact += "字";
  struct Case {
    std::string text;
    bool note;
  };
  const Case cases[] = {{exact, false}, {exact + "尾", true}};
  for (const auto& c : cases) {
    provider_.script({answer("读完了")});
    auto r = request("请阅读「讲义.txt」并说明写了什么");
    r.attachment_path = write("讲义.txt", c.text);
    ASSERT_EQ(ok(r).content, "读完了");
    const Json m = messages(provider_.received().size() - 1);
    // The attachment becomes a system message at index 2, between the context and the prompt.
    ASSERT_EQ(m.size(), 4u);
    const std::string expected = std::string("教师附上了文件《讲义.txt》。请阅读后回答（概括、查找、改写都可以）。不要声称已经修改该文件。") +
                                 (c.note ? "正文较长，以下为前段摘录。\n" : "") + "正文：\n" + exact;
    EXPECT_EQ(m[2], (Json{{"role", "system"}, {"content", expected}})) << c.note;
  }
}

TEST_F(ChatAttachment, ABlankPathAddsNothingAndAnUnreadableFileEndsTheTurn) {
  provider_.script({answer("好")});
  auto blank = request("看看");
  // A path made only of whitespace counts as no attachment. The request then has just the three
  // base messages.
  blank.attachment_path = " \t";
  ASSERT_EQ(ok(blank).content, "好");
  EXPECT_EQ(messages(0).size(), 3u);

  auto missing = request("看看");
  missing.attachment_path = (dir_ / "没有.txt").string();
  auto result = turn(missing);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "FILE_NOT_FOUND");
  // The count is still 1 from the blank-path turn, so the missing file fails before any request is
  // sent.
  EXPECT_EQ(provider_.received().size(), 1u);  // no request for the failed turn

  // A prompt the local timetable edit handles never reads the attachment.
  auto local = request("周三第三节改成数学");
  local.attachment_path = (dir_ / "没有.txt").string();
  ASSERT_EQ(ok(local).content, "已将周三第3节改为「数学」。");
}

}  // namespace
}  // namespace qv::copilot
