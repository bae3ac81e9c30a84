/*
 * Tests the ai_agent_send command end to end. Each test builds a real test workspace, app state,
 * recording app handle and command entry, and points the copilot endpoint at a scripted
 * ChatProvider that records what it receives. The DeepSeek adapter's own address is unreachable,
 * so a turn that used it instead of the copilot endpoint would fail. The tests check the reply
 * record, the ai_usage_events rows, tool changes written to the workspace database, the
 * confirm-then-apply flow, the order of request checks and which attachments are allowed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ai/ai_service_state.hpp"
#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "copilot/chat_turn.hpp"
#include "copilot/copilot_commands.hpp"
#include "copilot/support/chat_provider.hpp"
#include "records/tasks.hpp"
#include "state/app_state.hpp"
#include "support/command_calls.hpp"
#include "support/test_folder.hpp"
#include "timetable/schedule_model.hpp"
#include "timetable/schedule_store.hpp"
#include "workspace/grants.hpp"

namespace qv::copilot {
namespace {

namespace fs = std::filesystem;
using testing::answer;
using testing::ChatProvider;
using testing::tool_call;
using testing::tool_calls;

// Fills every request field with a neutral value; each test then overrides only the keys it needs.
Json request(std::string prompt) {
  return Json{{"prompt", std::move(prompt)}, {"mode", "platform-copilot"}, {"attachmentPath", nullptr},
              {"specialistId", nullptr}, {"conversation", Json::array()}, {"simulateFailure", false},
              {"simulateCancel", false}, {"currentSection", nullptr}, {"confirmed", false},
              {"confirmedMutations", nullptr}};
}
// Wraps the request under the "request" key, the argument name ai_agent_send takes.
Json args(Json r) { return Json{{"request", std::move(r)}}; }

// Joins the error code and message with one blank, using empty text for a missing key.
std::string code_message(const Json& error) {
  return error.value("code", std::string()) + " " + error.value("message", std::string());
}

class ChatCommand : public ::testing::Test {
 protected:
  // The copilot commands are bound process-wide, so call_once binds them a single time. The
  // endpoint is reset for every test to point at that test's provider.
  ChatCommand() {
    static std::once_flag bound;
    std::call_once(bound, [] { bind_copilot_commands(); });
    set_copilot_endpoint_for_testing(CopilotEndpoint{provider_.base_url(), 5});

    // The root is resolved to canonical form before the workspace is opened there, and attachment
    // paths in the tests are built from it.
    root_ = fs::canonical(dir_.path()) / "Quorvane Work";
    workspace_ = qv::testing::open_test_workspace(root_);
    state_ = std::make_shared<app::AppState>(dir_.path() / "appdata" / "workspace-locator.json");
    // Must come after state_ is created, because use_adapter writes state_->ai.
    use_adapter(std::string("sk-copilot"));
    if (!app::replace_workspace(*state_, workspace_)) throw std::runtime_error("replace_workspace");
    app_ = std::make_unique<RecordingAppHandle>(dir_.path() / "appdata");
    app_->manage_state(state_);
    // Created only after manage_state, so every call sees the managed state.
    entry_ = std::make_unique<commands::CommandEntry>(*app_, 1);
  }
  ~ChatCommand() override {
    // The entry is destroyed before the endpoint override is cleared.
    entry_.reset();
    set_copilot_endpoint_for_testing(std::nullopt);
  }

  // Replaces the whole AI state; a nullopt key leaves DeepSeek without an API key, which the
  // request checks report as AI_API_KEY_MISSING.
  void use_adapter(std::optional<std::string> key) {
    auto ai = std::make_shared<ai::AiServiceState>();
    // The configured address is not the copilot's: a turn that used it would fail.
    ai->deepseek = std::make_shared<ai::DeepSeekAdapter>("http://127.0.0.1:1", std::move(key), "deepseek-v4-pro");
    ai->adapter = ai->deepseek;
    state_->ai = std::move(ai);
  }

  // ok returns the data of a successful envelope, err the error object of a failed one, and raw
  // the whole reply text.
  Json ok(const Json& r) { return qv::testing::ok_data(*entry_, "ai_agent_send", args(r)); }
  Json err(const Json& r) { return qv::testing::error_data(*entry_, "ai_agent_send", args(r)); }
  std::string raw(const Json& r) { return entry_->call("ai_agent_send", args(r).dump()).text; }
  // (status, provider, error code) of every usage row, oldest first.
  std::vector<std::string> usage() {
    // Holds the workspace database lock while reading the usage rows.
    auto c = workspace_->database->lock();
    auto rows = c->query_all(
        "SELECT request_status||' '||provider||' '||coalesce(error_code,'-') FROM ai_usage_events ORDER BY rowid",
        [](storage::Row& row) { return row.text(0); });
    // A failed query, for example after the table is dropped, yields an empty list.
    return rows ? *rows : std::vector<std::string>{};
  }
  std::string task_status(const std::string& id) {
    auto t = records::get_task(*workspace_->database, id);
    // Answers "(none)" when no task has that id.
    return t ? t->status : std::string("(none)");
  }

  qv::testing::TempDir dir_;
  ChatProvider provider_;
  fs::path root_;
  std::shared_ptr<storage::OpenWorkspace> workspace_;
  std::shared_ptr<app::AppState> state_;
  std::unique_ptr<RecordingAppHandle> app_;
  std::unique_ptr<commands::CommandEntry> entry_;
};

TEST_F(ChatCommand, AQuestionIsAnsweredWithTheWholeReplyRecord) {
  provider_.script({answer("今天没有课。")});
  Json r = request("今天有课吗？");
  r["currentSection"] = "today";
  // With no tool calls, the reply names deepseek-copilot and the adapter's model, and every list
  // is empty.
  EXPECT_EQ(raw(r),
            R"({"ok":true,"data":{"content":"今天没有课。","provider":"deepseek-copilot","model":"deepseek-v4-pro",)"
            R"("executedFiles":[],"platformApplied":false,"platformSummary":[],"needsConfirmation":false,)"
            R"("confirmationSummary":[],"pendingMutations":[]}})");
  auto got = provider_.received();
  ASSERT_EQ(got.size(), 1u);
  // The bearer token comes from the adapter's key, even though the request goes to the copilot
  // endpoint.
  EXPECT_EQ(got[0].authorization, "Bearer sk-copilot");
  const Json body = got[0].json();
  EXPECT_EQ(body["model"], "deepseek-v4-pro");
  // The second message carries the context JSON, which includes the section the teacher has open.
  const std::string context = body["messages"][1]["content"].get<std::string>();
  EXPECT_NE(context.find(R"("currentSection":"today")"), std::string::npos);
  EXPECT_EQ(usage(), std::vector<std::string>{"success deepseek-copilot -"});
}

TEST_F(ChatCommand, AUsageRowThatCannotBeWrittenChangesNothingOfTheAnswer) {
  provider_.script({answer("好的。")});
  const std::string before = raw(request("你好"));
  // After the usage table is dropped the answer is identical, so a failed usage write does not
  // change the reply.
  qv::testing::exec_sql(*workspace_->database, "DROP TABLE ai_usage_events");
  EXPECT_EQ(raw(request("你好")), before);
  Json cancelled = request("你好");
  cancelled["simulateCancel"] = true;
  EXPECT_EQ(code_message(err(cancelled)), "AI_REQUEST_CANCELLED 请求已取消，未发送正文，也未扣除额度。");
}

TEST_F(ChatCommand, ChangesAreAppliedOnceTheTurnEnds) {
  // A two-step script: a tool call to create a task, then the final answer, which is used only
  // after the change.
  provider_.script({tool_calls({tool_call("c-1", "platform_tasks", R"({"action":"create","content":"批改作业","dueAt":"明天 16:00"})")}),
                    answer("已记下待办。")});
  const Json data = ok(request("提醒我明天四点批改作业"));
  EXPECT_EQ(data["content"], "已记下待办。");
  EXPECT_EQ(data["platformApplied"], true);
  EXPECT_EQ(data["platformSummary"], Json::array({"已新建待办"}));
  auto pending = records::list_tasks(*workspace_->database, "pending");
  ASSERT_TRUE(pending.has_value());
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].content, "批改作业");
  // One reminder row targets the new task.
  EXPECT_EQ(qv::testing::query_scalar(*workspace_->database, "SELECT count(*) FROM reminders WHERE target_id=?1",
                                      (*pending)[0].id),
            Json(1));

  // The local timetable edit needs no model and is stored the same way.
  auto model = timetable::schedule_model_from_value(testing::sample_snapshot()["schedule"]);
  ASSERT_TRUE(model.has_value());
  ASSERT_TRUE(timetable::save_schedule(*workspace_->database, *model));
  // The provider has still received only the two requests of the first turn, so this timetable
  // edit was handled without calling the model.
  const Json edit = ok(request("周一第一节改成初二（5）班"));
  EXPECT_EQ(edit["content"], "已将周一第1节改为「初二（5）班」。");
  EXPECT_EQ(edit["platformSummary"], Json::array({"已更新个人课表"}));
  EXPECT_EQ(provider_.received().size(), 2u);
  auto stored = timetable::load_schedule(*workspace_->database);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->classes.at(0).at(0), "初二（5）班");
}

TEST_F(ChatCommand, ADeletionWaitsForTheTeacherAndIsAppliedWhenConfirmed) {
  auto task = records::create_task(*workspace_->database, "旧待办", std::nullopt, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(task.has_value());
  // Only the tool call is scripted; the turn stops at confirmation and needs no final answer.
  provider_.script({tool_calls({tool_call("c-1", "platform_tasks", Json{{"action", "delete"}, {"id", task->id}}.dump())})});

  const Json first = ok(request("删掉旧待办"));
  EXPECT_EQ(first["content"], "以下操作需要确认后才会执行。");
  EXPECT_EQ(first["needsConfirmation"], true);
  EXPECT_EQ(first["platformApplied"], false);
  EXPECT_EQ(first["platformSummary"], Json::array());
  EXPECT_EQ(first["confirmationSummary"], Json::array({Json{{"action", "delete"}, {"id", task->id}, {"ok", true}}.dump()}));
  EXPECT_EQ(first["pendingMutations"], Json::array({Json{{"id", task->id}, {"kind", "taskDelete"}}}));
  // The task stays pending until the deletion is confirmed.
  EXPECT_EQ(task_status(task->id), "pending");

  Json confirm = request("确认执行");
  confirm["confirmed"] = true;
  // The confirming turn passes back the pending mutations as received, and they are applied
  // without another provider request.
  confirm["confirmedMutations"] = first["pendingMutations"];
  const Json second = ok(confirm);
  EXPECT_EQ(second["content"], "已按确认执行。");
  EXPECT_EQ(second["platformApplied"], true);
  EXPECT_EQ(second["platformSummary"], Json::array({"已删除待办"}));
  EXPECT_EQ(second["pendingMutations"], Json::array());
  EXPECT_EQ(task_status(task->id), "trashed");
  EXPECT_EQ(provider_.received().size(), 1u);
  // The proposing turn and the confirming turn each write one success row.
  EXPECT_EQ(usage(), (std::vector<std::string>{"success deepseek-copilot -", "success deepseek-copilot -"}));
}

TEST_F(ChatCommand, RequestChecksComeInTheirOrderAndLeaveAFailedUsageRow) {
  struct Case {
    Json request;
    std::optional<std::string> key;
    std::string expected;
  };
  // Ideographic spaces and a newline count as a blank prompt, and the blank check runs before
  // simulateCancel is looked at.
  Json blank = request("\u3000\n \u3000");
  blank["simulateCancel"] = true;
  Json both = request("p");
  both["simulateCancel"] = true;
  both["simulateFailure"] = true;
  Json failure = request("p");
  failure["simulateFailure"] = true;
  Json confirming = request("确认执行");
  confirming["confirmed"] = true;
  confirming["confirmedMutations"] = Json::array({Json{{"kind", "saveCountdowns"}, {"items", Json::array()}}});
  Json unknown = confirming;
  unknown["confirmedMutations"] = Json::array({Json{{"kind", "taskExplode"}}});
  // Cases are listed in check order: blank prompt, then cancel, then missing key (ahead of both
  // simulated failure and confirmed mutations), then simulated failure, then unknown mutation
  // kind. Each failure writes a failed row with its code.
  const Case cases[] = {
      {blank, "k", "INVALID_ARGUMENT 请输入要交给 Agent 的具体要求。"},
      {both, "k", "AI_REQUEST_CANCELLED 请求已取消，未发送正文，也未扣除额度。"},
      {failure, std::nullopt, "AI_API_KEY_MISSING 尚未配置 DeepSeek API Key。请在设置的“AI 服务”中检测并保存后再发送。"},
      {confirming, std::nullopt, "AI_API_KEY_MISSING 尚未配置 DeepSeek API Key。请在设置的“AI 服务”中检测并保存后再发送。"},
      {failure, "k", "AI_SERVICE_UNAVAILABLE 模拟 DeepSeek 服务暂时不可用。"},
      {unknown, "k", "AI_PLATFORM_MUTATION_INVALID 未知的平台变更类型：taskExplode"},
  };
  std::vector<std::string> rows;
  for (const auto& c : cases) {
    use_adapter(c.key);
    const Json e = err(c.request);
    EXPECT_EQ(code_message(e), c.expected);
    rows.push_back("failed deepseek-copilot " + e.value("code", std::string()));
  }
  EXPECT_EQ(usage(), rows);
  EXPECT_TRUE(provider_.received().empty());
  // The saveCountdowns mutation in the confirming case was never applied, because the missing key
  // stopped it first.
  EXPECT_TRUE(qv::testing::query_scalar(*workspace_->database,
                                        "SELECT value_json FROM app_settings WHERE key='calendar.customCountdowns.v2'")
                  .is_null());

  // A key whose lock failed, and an active adapter that is not DeepSeek's.
  use_adapter(std::string("k"));
  // A poisoned key lock yields a retryable AI_SERVICE_UNAVAILABLE.
  state_->ai->deepseek->poison_key_lock_for_test();
  const Json poisoned = err(request("p"));
  EXPECT_EQ(code_message(poisoned), "AI_SERVICE_UNAVAILABLE AI 会话状态暂时不可用。");
  EXPECT_EQ(poisoned["retryable"], true);
  // A fresh AI state without a DeepSeek adapter is refused as unsupported.
  state_->ai = std::make_shared<ai::AiServiceState>();
  EXPECT_EQ(code_message(err(request("p"))), "AI_SERVICE_UNAVAILABLE 当前 AI 适配器不支持 DeepSeek 平台助手。");
}

TEST_F(ChatCommand, ProviderErrorsReachTheTeacherUnchanged) {
  // A 401 from the provider becomes a non-retryable invalid-key error, with the HTTP status in
  // details.
  provider_.script({testing::raw_reply(401, "{}")});
  const Json e = err(request("问一下"));
  EXPECT_EQ(code_message(e), "AI_SERVICE_UNAVAILABLE DeepSeek API Key 无效或已失效，请重新配置。");
  EXPECT_EQ(e["retryable"], false);
  EXPECT_EQ(e["details"], (Json{{"httpStatus", 401}}));
  EXPECT_EQ(usage(), std::vector<std::string>{"failed deepseek-copilot AI_SERVICE_UNAVAILABLE"});
}

TEST_F(ChatCommand, AttachmentsMustBeReadableFilesTheTeacherMayShare) {
  fs::create_directories(root_ / "教学");
  std::ofstream(root_ / "教学" / "讲义.txt") << "第一课：春";
  const fs::path outside = dir_.path() / "outside.txt";
  std::ofstream(outside) << "外面的文件";

  struct Case {
    std::string path;
    std::string expected;
  };
  // An empty path, a directory and a missing file all give FILE_NOT_FOUND, and a file outside the
  // workspace gives PATH_NOT_AUTHORIZED; none of them writes a usage row or calls the provider.
  const Case cases[] = {
      {"", "FILE_NOT_FOUND 附上的文件不存在或无法读取。"},
      {(root_ / "教学").string(), "FILE_NOT_FOUND 附上的文件不存在或无法读取。"},
      {(root_ / "没有.txt").string(), "FILE_NOT_FOUND 附上的文件不存在或无法读取。"},
      {outside.string(), "PATH_NOT_AUTHORIZED 该路径不在主工作区或已绑定目录中，未执行操作。"},
  };
  for (const auto& c : cases) {
    Json r = request("读一下");
    r["attachmentPath"] = c.path;
    EXPECT_EQ(code_message(err(r)), c.expected) << c.path;
  }
  EXPECT_TRUE(usage().empty());
  EXPECT_TRUE(provider_.received().empty());

  provider_.script({answer("讲的是春。")});
  Json inside = request("读一下");
  inside["attachmentPath"] = (root_ / "教学" / "讲义.txt").string();
  EXPECT_EQ(ok(inside)["content"], "讲的是春。");
  // Granting the outside path lets it be attached; the grant is revoked right after so other tests
  // are unaffected.
  ASSERT_TRUE(workspace::grant_path(outside));
  Json granted = request("读一下");
  granted["attachmentPath"] = outside.string();
  EXPECT_EQ(ok(granted)["content"], "讲的是春。");
  workspace::revoke_grant(outside);
  const auto got = provider_.received();
  ASSERT_EQ(got.size(), 2u);
  // The third message of the second request carries the attached file's text.
  EXPECT_NE(got[1].json()["messages"][2]["content"].get<std::string>().find("外面的文件"), std::string::npos);
}

TEST_F(ChatCommand, NoWorkspaceAndUnreadableArgumentsStopBeforeTheTurn) {
  (void)app::replace_workspace(*state_, nullptr);
  EXPECT_EQ(code_message(err(request("p"))), "WORKSPACE_NOT_INITIALIZED 请先选择或重新打开主工作区。");
  EXPECT_EQ(qv::testing::refusal_text(*entry_, "ai_agent_send", Json{{"request", Json{{"prompt", "p"}}}}),
            "invalid args `request` for command `ai_agent_send`: missing field `mode`");
  EXPECT_TRUE(provider_.received().empty());
  EXPECT_TRUE(usage().empty());
}

}  // namespace
}  // namespace qv::copilot
