/*
 * Tests the phone's POST /api/v1/operations endpoint through a paired fixture: whole-batch
 * validation, one result per operation keyed by messageId, matching of entity and operation names,
 * and how the bounded list of processed ids limits duplicate detection. Applied ids are checked by
 * reloading the sync config file, and a "data" event is counted once per batch that applied
 * anything.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/tasks.hpp"
#include "sync/device_store.hpp"
#include "sync/support/operations_fixture.hpp"
#include "sync/sync_operations.hpp"

namespace qv::sync {
namespace {

using testing::request_text;
using testing::SyncFixture;
using testing::WireReply;

class SyncOperations : public testing::OperationsFixture {
 public:
  static Json task_create(const std::string& message_id, const std::string& id, const std::string& title = "备课") {
    return Json{{"messageId", message_id},
                {"entityType", "task"},
                {"entityId", id},
                {"operation", "create"},
                {"payload", {{"title", title}}}};
  }
  // Counts pending tasks, giving 0 when listing fails; the tests rely on created tasks being
  // pending.
  std::size_t task_count() {
    auto rows = records::list_tasks(*workspace_->database, "pending");
    return rows ? rows->size() : 0;
  }
};

TEST_F(SyncOperations, InvalidBatchesAreRefusedWholeAndApplyNothing) {
  Json hundred_and_one = Json::array();
  for (int i = 0; i < 101; ++i) hundred_and_one.push_back(task_create("msg-101-" + std::to_string(i), "t101-" + std::to_string(i)));
  // Each body fails as a whole: not JSON, no operations, operations not an array, a repeated key,
  // trailing text, a top-level array, and 101 operations, one over the limit.
  const std::vector<std::string> bodies = {
      "not json",
      "{}",
      R"({"operations":{}})",
      R"({"operations":[],"operations":[]})",
      Json{{"operations", Json::array({task_create("msg-trail-1", "t-trail")})}}.dump() + " x",
      "[]",
      Json{{"operations", hundred_and_one}}.dump(),
  };
  for (const auto& body : bodies) {
    WireReply reply = post_body(body);
    EXPECT_EQ(reply.status, 400) << body.substr(0, 60);
    EXPECT_EQ(reply.body, R"({"error":"同步操作格式无效","ok":false})");
  }
  // A refused batch records no message ids and emits no event.
  EXPECT_EQ(data_events(), 0u);
  EXPECT_TRUE(load_sync_config(config_path()).processed_messages.empty());

  // An empty batch is valid; 100 operations are processed.
  WireReply empty = post_body(R"({"operations":[],"extra":1})");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.json()["data"]["results"], Json::array());
  ASSERT_TRUE(empty.json()["data"]["serverTime"].is_string());
  EXPECT_TRUE(empty.body.starts_with(R"({"data":{"results":[],"serverTime":")")) << empty.body;
  EXPECT_EQ(data_events(), 0u);
  // Dropping the last operation leaves 100, which is accepted, and that one applied batch gives
  // exactly one data event.
  hundred_and_one.erase(hundred_and_one.end() - 1);
  Json results = post(hundred_and_one);
  ASSERT_EQ(results.size(), 100u);
  EXPECT_EQ(results[99], (Json{{"messageId", "msg-101-99"}, {"ok", true}}));
  EXPECT_EQ(data_events(), 1u);
}

TEST_F(SyncOperations, MessageIdsDuplicatesAndFailuresGetOneResultEach) {
  Json failing = task_create("msg-fail-1", "t-fail");
  failing["payload"]["title"] = "  ";
  const Json ops = Json::array({
      task_create("1234567", "t-short"),   // 7 bytes: invalid
      Json{{"messageId", 12345678}, {"entityType", "task"}},
      Json("not an object"),
      task_create("一二三", "t-a"),         // 9 bytes: valid
      task_create("一二三", "t-b"),         // same id: duplicate
      failing,
      task_create("12345678", "t-c"),
  });
  Json results = post(ops);
  // A non-string id or a non-object entry is reported with an empty messageId; a repeated id in
  // the same batch is a duplicate; a failed operation is answered with its error.
  const Json expected = Json::array({
      {{"error", "消息编号无效"}, {"messageId", "1234567"}, {"ok", false}},
      {{"error", "消息编号无效"}, {"messageId", ""}, {"ok", false}},
      {{"error", "消息编号无效"}, {"messageId", ""}, {"ok", false}},
      {{"messageId", "一二三"}, {"ok", true}},
      {{"duplicate", true}, {"messageId", "一二三"}, {"ok", true}},
      {{"error", "title不能为空。"}, {"messageId", "msg-fail-1"}, {"ok", false}},
      {{"messageId", "12345678"}, {"ok", true}},
  });
  EXPECT_EQ(results, expected);
  EXPECT_EQ(task_count(), 2u);
  EXPECT_EQ(data_events(), 1u);
  // Only applied ids are stored, in the order they were applied; refused and failed ones are not.
  const auto stored = load_sync_config(config_path()).processed_messages;
  EXPECT_EQ(std::vector<std::string>(stored.begin(), stored.end()), (std::vector<std::string>{"一二三", "12345678"}));

  // The same batch again: the applied ones are duplicates, the failed one fails again,
  // and no event is emitted.
  Json again = post(ops);
  EXPECT_EQ(again[3], (Json{{"duplicate", true}, {"messageId", "一二三"}, {"ok", true}}));
  EXPECT_EQ(again[5]["ok"], false);
  EXPECT_EQ(again[6], (Json{{"duplicate", true}, {"messageId", "12345678"}, {"ok", true}}));
  EXPECT_EQ(data_events(), 1u);
}

TEST_F(SyncOperations, DispatchTrimsNamesAndRefusesUnknownPairs) {
  struct Case {
    Json operation;
    std::string error;  // empty: applied
  };
  const std::vector<Case> cases = {
      {{{"entityType", " task\t"}, {"entityId", " t-trim "}, {"operation", "create "}, {"payload", {{"title", "x"}}}}, ""},
      {{{"entityType", "Task"}, {"entityId", "t-1"}, {"operation", "create"}, {"payload", {{"title", "x"}}}},
       "当前版本不支持该同步操作。"},
      {{{"entityType", "point_reward"}, {"entityId", "r-1"}, {"operation", "redeem"}}, "当前版本不支持该同步操作。"},
      {{{"entityType", "task"}, {"operation", "create"}}, "entityId不能为空。"},
      {{{"entityId", "x"}, {"operation", "create"}}, "entityType不能为空。"},
      {{{"entityType", "task"}, {"entityId", "t-2"}}, "operation不能为空。"},
      // Without a payload the handler sees null.
      {{{"entityType", "task"}, {"entityId", "t-3"}, {"operation", "create"}}, "title不能为空。"},
  };
  Json ops = Json::array();
  // Each case gets its own message id so none is taken for a duplicate.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Json op = cases[i].operation;
    op["messageId"] = "dispatch-" + std::to_string(i);
    ops.push_back(op);
  }
  Json results = post(ops);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].error.empty())
      EXPECT_EQ(results[i]["ok"], true) << i;
    else
      EXPECT_EQ(results[i]["error"], cases[i].error) << i;
  }
  // Only the first, trimmed case creates a task; "Task" fails, so names are matched
  // case-sensitively.
  EXPECT_EQ(task_count(), 1u);

  // A broken server state is reported before the pair is looked up.
  server()->workspace_lock.mark_poisoned();
  // The second operation names an unknown pair, yet gets the same error as the valid one.
  Json broken = post(Json::array({task_create("broken-1", "t-9"),
                                  {{"messageId", "broken-2"}, {"entityType", "nope"}, {"entityId", "x"}, {"operation", "y"}}}));
  EXPECT_EQ(broken[0]["error"], "手机联动状态异常。");
  EXPECT_EQ(broken[1]["error"], "手机联动状态异常。");
}

TEST_F(SyncOperations, ProcessedMessagesKeepTheNewest2000) {
  {
    // The list is filled to its cap of 2000 directly in memory under the config lock, bypassing
    // the endpoint.
    auto s = server();
    auto guard = s->config_lock.lock();
    ASSERT_TRUE(guard);
    s->config.processed_messages.clear();
    for (int i = 0; i < 2000; ++i) s->config.processed_messages.push_back("old-msg-" + std::to_string(i));
  }
  // old-msg-5 is still in the list, so it is reported as a duplicate and creates nothing.
  EXPECT_EQ(post(Json::array({task_create("old-msg-5", "t-dup")}))[0].value("duplicate", false), true);
  EXPECT_EQ(post(Json::array({task_create("new-msg-1", "t-new")}))[0], (Json{{"messageId", "new-msg-1"}, {"ok", true}}));
  const auto stored = load_sync_config(config_path()).processed_messages;
  // Adding new-msg-1 to a full list drops the oldest, old-msg-0: the size stays 2000 and the front
  // becomes old-msg-1.
  ASSERT_EQ(stored.size(), 2000u);
  EXPECT_EQ(stored.front(), "old-msg-1");
  EXPECT_EQ(stored.back(), "new-msg-1");
  // The dropped id is applied again.
  EXPECT_EQ(post(Json::array({task_create("old-msg-0", "t-again")}))[0], (Json{{"messageId", "old-msg-0"}, {"ok", true}}));
  // Two tasks: t-new and t-again; t-dup was never created.
  EXPECT_EQ(task_count(), 2u);
}

}  // namespace
}  // namespace qv::sync
