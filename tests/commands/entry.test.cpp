/*
 * Tests the command entry that maps IPC command names to handlers and wraps their answers. The
 * tests cover the command table, exact name lookup, refusal while no state is managed, the JSON
 * envelope around handler values and errors, argument refusals, and async commands that answer
 * later through a callback. Handlers are bound process-wide with bind_command, so each test that
 * binds one unbinds it with nullptr before it ends. Until that happens, later tests would see the
 * bound handler instead of the unbuilt default.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "state/app_state.hpp"

namespace qv::commands {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh recording app handle rooted at a temp path, with a CommandEntry over it;
// no state is managed until a test calls manage_state.
class Entry : public ::testing::Test {
 protected:
  RecordingAppHandle app{"/tmp/qv-entry-tests"};
  // Declared after app, so by member initialization order it is built after the handle it receives
  // by reference.
  CommandEntry entry{app, 2};
};

TEST(CommandTable, HoldsTheWholeVocabulary) {
  const auto table = command_table();
  // The table and the set of names both hold 157 entries, so no name appears twice.
  EXPECT_EQ(table.size(), 157u);
  std::set<std::string_view> names;
  int async = 0, bare = 0;
  for (const auto& d : table) {
    names.insert(d.name);
    // Every name is 9 to 39 characters long, so the 40-character name in NamesMatchWholeAndExact
    // cannot be in the table.
    EXPECT_GE(d.name.size(), 9u);
    EXPECT_LE(d.name.size(), 39u);
    // A true comparison adds 1, so these count the async commands and the bare-null replies.
    async += d.mode == Mode::Async;
    bare += d.reply == Reply::BareNull;
  }
  EXPECT_EQ(names.size(), 157u);
  EXPECT_EQ(async, 3);
  EXPECT_EQ(bare, 5);
  // Context arguments keep their place: app before state here, state before app there.
  const auto* pairing = find_command("mobile_sync_pairing_start");
  ASSERT_TRUE(pairing);
  // Roles are recorded per position: mobile_sync_pairing_start has app at index 0 and state at
  // index 1, while workspace_initialize has state at index 2 and app at index 3.
  EXPECT_EQ(pairing->params[0].role, ParamSpec::Role::App);
  EXPECT_EQ(pairing->params[1].role, ParamSpec::Role::State);
  const auto* init = find_command("workspace_initialize");
  EXPECT_EQ(init->params[2].role, ParamSpec::Role::State);
  EXPECT_EQ(init->params[3].role, ParamSpec::Role::App);
}

TEST_F(Entry, NamesMatchWholeAndExact) {
  const std::string long_name(40, 'a');
  // Each name differs from a real one by case, a blank, a separator or truncation, or is empty or
  // too long. invoke_handler returns false and never calls the responder, and call turns the miss
  // into a "Command ... not found" text.
  for (const std::string name : {"File_list", "file_list ", "file-list", "", " file_list", "file_lis", long_name.c_str(),
                                 "plugin:event|listen"}) {
    bool responded = false;
    EXPECT_FALSE(entry.invoke_handler(name, CallPayload::json("{}"), [&](CallAnswer) { responded = true; }));
    EXPECT_FALSE(responded);
    EXPECT_EQ(entry.call(name, "{}").text, "Command " + name + " not found");
  }
}

TEST_F(Entry, StateNotManagedIsRefused) {
  // file_list takes state and this fixture manages none, so the call is rejected with a text
  // naming the field and the command rather than an envelope.
  auto a = entry.call("file_list", "{}");
  EXPECT_FALSE(a.resolved);
  EXPECT_EQ(a.text,
            "state not managed for field `state` on command `file_list`. You must call `.manage()` before using this command");
  // Commands without state answer from the first page load on.
  auto b = entry.call("open_external_url", R"({"url":"https://example.invalid"})");
  EXPECT_TRUE(b.resolved);
}

TEST_F(Entry, UnbuiltCommandsAnswerNotImplementedAfterTheirArguments) {
  // With state managed, file_list gets past its arguments and reaches its unbound handler, which
  // answers a resolved envelope with ok false and NOT_IMPLEMENTED.
  app.manage_state(std::make_shared<app::AppState>());
  auto a = entry.call("file_list", "{}");
  EXPECT_TRUE(a.resolved);
  EXPECT_EQ(a.text, R"({"ok":false,"error":{"code":"NOT_IMPLEMENTED","message":"该功能尚未完成。","retryable":false}})");
}

TEST_F(Entry, PetWindowCommandsAnswerBareNull) {
  // With pet_window_set_layout and pet_open_main below, five commands answer the literal text
  // null, matching the five bare-null replies counted in the table test.
  for (const char* name : {"pet_window_show", "pet_window_hide", "pet_window_reset_position"}) {
    auto a = entry.call(name, "{}");
    EXPECT_TRUE(a.resolved);
    EXPECT_EQ(a.text, "null");
  }
  EXPECT_EQ(entry.call("pet_window_set_layout", R"({"layout":"compact"})").text, "null");
  // Without its layout argument the call is refused, so argument checks still run before a
  // bare-null reply.
  EXPECT_FALSE(entry.call("pet_window_set_layout", "{}").resolved);
  EXPECT_EQ(entry.call("pet_open_main", R"({"section":"today"})").text, "null");
}

// Writes the status argument back as a one-key object, which lets the test compare how quotes and
// newlines are escaped.
Result<JsonText> echo_status(CommandCall& call) {
  std::string out;
  json::ObjectWriter w(out);
  w.str("status", call.text("status"));
  w.end();
  return JsonText{out};
}

// Always fails with an I/O-derived error; errno 2 shows up in the envelope as details kind
// NotFound and osCode 2.
Result<JsonText> failing_rename(CommandCall&) {
  return fail(app_error_from_io("FILE_NOT_FOUND", "找不到文件记录。", IoError::from_errno(2), false));
}

// Counts every call into shared_delete, whichever command name led there.
std::atomic<int> shared_calls{0};
Result<JsonText> shared_delete(CommandCall& call) {
  ++shared_calls;
  return JsonText{json::string_text(call.text("recordId"))};
}

TEST_F(Entry, EnvelopeOfValuesAndErrors) {
  app.manage_state(std::make_shared<app::AppState>());
  bind_command("task_list", &echo_status);
  bind_command("file_rename", &failing_rename);
  // A success is wrapped as ok true with the handler's JSON under data, and the escaped quote and
  // newline come back as they went in.
  EXPECT_EQ(entry.call("task_list", R"({"status":"待办\"\n"})").text, R"({"ok":true,"data":{"status":"待办\"\n"}})");
  EXPECT_EQ(entry.call("file_rename", R"({"recordId":"x","newName":"y","conflict":"cancel"})").text,
            R"({"ok":false,"error":{"code":"FILE_NOT_FOUND","message":"找不到文件记录。","retryable":false,"details":{"kind":"NotFound","osCode":2}}})");
  bind_command("task_list", nullptr);
  bind_command("file_rename", nullptr);
}

TEST_F(Entry, PairsShareOneFunction) {
  app.manage_state(std::make_shared<app::AppState>());
  // Only file_delete is bound, yet attachment_delete also reaches shared_delete: the counter
  // reaches 2 and both answers match.
  bind_command("file_delete", &shared_delete);
  shared_calls = 0;
  const auto a = entry.call("file_delete", R"({"recordId":"r1"})").text;
  const auto b = entry.call("attachment_delete", R"({"recordId":"r1"})").text;
  EXPECT_EQ(a, b);
  EXPECT_EQ(shared_calls.load(), 2);
  bind_command("file_delete", nullptr);
}

TEST_F(Entry, MalformedArgumentTextAndBytesPayloadAreRefused) {
  EXPECT_FALSE(entry.call("open_external_url", R"({"url":)").resolved);
  // Text nested 200 arrays deep is refused just like the truncated text above.
  std::string deep = R"({"url":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_FALSE(entry.call("open_external_url", deep).resolved);
  CallAnswer got;
  // The name is known, so invoke_handler returns true; the refusal arrives through the callback
  // with resolved false.
  ASSERT_TRUE(entry.invoke_handler("open_external_url", CallPayload::bytes(), [&](CallAnswer a) { got = a; }));
  EXPECT_FALSE(got.resolved);
  EXPECT_EQ(got.text,
            "invalid args `url` for command `open_external_url`: command open_external_url expected a value for key url "
            "but the IPC call used a bytes payload");
  // A payload that is not an object has no keys.
  EXPECT_EQ(entry.call("open_external_url", "[1]").text,
            "invalid args `url` for command `open_external_url`: command open_external_url missing required key url");
}

// Points at the test's promise; slow_agent blocks on its future, so the test decides when the
// async handler returns.
std::promise<void>* release_agent = nullptr;
Result<JsonText> slow_agent(CommandCall&) {
  release_agent->get_future().wait();
  return JsonText{R"({"content":"done"})"};
}
// Throws instead of returning a Result, so the test can check how the entry turns an exception
// into a reply.
Result<JsonText> throwing_vision(CommandCall&) { throw std::runtime_error("vision worker crashed"); }

TEST_F(Entry, AsyncCommandDoesNotHoldOtherCalls) {
  app.manage_state(std::make_shared<app::AppState>());
  std::promise<void> release;
  release_agent = &release;
  bind_command("ai_agent_send", &slow_agent);
  bind_command("task_list", &echo_status);
  std::promise<CallAnswer> agent_answer;
  // Returns once the async command is dispatched; the answer comes later, when the callback fills
  // agent_answer.
  const bool handled = entry.invoke_handler(
      "ai_agent_send",
      CallPayload::json(R"({"request":{"prompt":"p","mode":"platform-copilot","simulateFailure":false,"simulateCancel":false}})"),
      [&](CallAnswer a) { agent_answer.set_value(a); });
  ASSERT_TRUE(handled);
  // The agent is still waiting; synchronous commands are answered meanwhile.
  EXPECT_EQ(entry.call("task_list", R"({"status":"pending"})").text, R"({"ok":true,"data":{"status":"pending"}})");
  auto fut = agent_answer.get_future();
  // The release promise is still unset, so no answer arrives within 50ms; setting it lets
  // slow_agent return, and the answer is wrapped in the usual envelope.
  EXPECT_EQ(fut.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(fut.get().text, R"({"ok":true,"data":{"content":"done"}})");
  bind_command("ai_agent_send", nullptr);
  bind_command("task_list", nullptr);
}

TEST_F(Entry, AsyncAbnormalEndBecomesAFailureReply) {
  // No state is managed in this test, and this async command still reaches its handler.
  bind_command("ai_parse_schedule_image", &throwing_vision);
  auto a = entry.call("ai_parse_schedule_image", R"({"filePath":"/tmp/x.png"})");
  EXPECT_TRUE(a.resolved);
  // The exception becomes a resolved, retryable AI_SERVICE_UNAVAILABLE envelope, with the
  // exception text carried in details.cause.
  EXPECT_EQ(a.text,
            R"({"ok":false,"error":{"code":"AI_SERVICE_UNAVAILABLE","message":"识别课表照片时任务中断。","retryable":true,"details":{"cause":"vision worker crashed"}}})");
  // Argument refusals of an async command reject the call, without an envelope.
  auto b = entry.call("ai_agent_send", R"({"request":"text"})");
  EXPECT_FALSE(b.resolved);
  EXPECT_EQ(b.text, "invalid args `request` for command `ai_agent_send`: invalid type: string \"text\", expected struct AiAgentRequest");
  bind_command("ai_parse_schedule_image", nullptr);
}

}  // namespace
}  // namespace qv::commands
