/*
 * Tests the two per-task lists, subitems and materials, through the command entry. The fixture
 * creates one material-submission task per test. The `kKinds` table names each list's commands,
 * JSON keys and expected error texts, so the shared cases loop over both lists under
 * `SCOPED_TRACE`. Further cases cover the list-specific flags, material updates and how trashing
 * and purging the task affect its items.
 */
#include <gtest/gtest.h>

#include "records/support/records_fixture.hpp"

namespace qv::records {
namespace {

using testing::code_and_message;

class TaskItems : public testing::RecordsFixture {
 public:
  std::string task_id;
  // Runs in every test's constructor, so each test starts with a fresh task and empty lists.
  TaskItems() { task_id = ok("task_create", {{"content", "报名材料"}, {"isMaterialSubmission", true}})["id"]; }
};

// The two lists behave alike; each case runs for both.
struct ListKind {
  // Command names, the text and flag JSON keys, and the exact code-plus-message texts expected for
  // blank input and for a missing item.
  const char* add;
  const char* list;
  const char* set_flag;
  const char* remove;
  const char* text_key;
  const char* flag_key;
  const char* blank_message;
  const char* missing_message;
};

const ListKind kKinds[] = {
    {"task_subitem_add", "task_subitem_list", "task_subitem_set_done", "task_subitem_delete", "content", "isDone",
     "INVALID_ARGUMENT 子项内容不能为空。", "FILE_NOT_FOUND 子项不存在。"},
    {"task_material_add", "task_material_list", "task_material_set_ready", "task_material_delete", "name", "isReady",
     "INVALID_ARGUMENT 材料名称不能为空。", "FILE_NOT_FOUND 材料项不存在。"},
};

// A new position is one past the highest existing one, or 0 when the list is empty. Removing the
// middle item (1) leaves the max at 2, so the next gets 3. Removing that last item lets "五" take 3
// again, and emptying the list restarts at 0.
TEST_F(TaskItems, PositionsGrowAndReuseOnlyTheLastGap) {
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.add);
    auto add = [&](const std::string& text) { return ok(k.add, {{"taskId", task_id}, {k.text_key, text}}); };
    Json a = add("一"), b = add("二"), c = add("三");
    EXPECT_EQ(a["sortOrder"], 0);
    EXPECT_EQ(b["sortOrder"], 1);
    EXPECT_EQ(c["sortOrder"], 2);
    EXPECT_TRUE(ok(k.remove, {{"id", b["id"]}}).is_null());
    EXPECT_EQ(add("四")["sortOrder"], 3);
    Json list = ok(k.list, {{"taskId", task_id}});
    ASSERT_EQ(list.size(), 3u);
    Json last = list[2];
    ok(k.remove, {{"id", last["id"]}});
    EXPECT_EQ(add("五")["sortOrder"], 3);
    for (const auto& item : ok(k.list, {{"taskId", task_id}})) ok(k.remove, {{"id", item["id"]}});
    EXPECT_EQ(add("六")["sortOrder"], 0);
  }
}

// Surrounding spaces are kept. The raw reply text also pins the key order and an explicit
// `"note":null`.
TEST_F(TaskItems, NewItemsAreUntickedAndKeepTheirText) {
  Json s = ok("task_subitem_add", {{"taskId", task_id}, {"content", "  准备  "}});
  EXPECT_EQ(s["content"], "  准备  ");
  EXPECT_EQ(s["isDone"], false);
  EXPECT_EQ(s["taskId"], task_id);
  Json m = ok("task_material_add", {{"taskId", task_id}, {"name", "申请表"}});
  EXPECT_EQ(m["isReady"], false);
  EXPECT_TRUE(m["note"].is_null());
  auto answer = entry_->call("task_material_list", Json{{"taskId", task_id}}.dump());
  EXPECT_NE(answer.text.find(R"("name":"申请表","isReady":false,"note":null,"sortOrder":0,)"), std::string::npos)
      << answer.text;
}

// An unknown task id is a retryable `DATABASE_WRITE_FAILED` rather than a not-found error.
// Deleting the same item twice fails the second time, and listing an unknown task gives an empty
// array.
TEST_F(TaskItems, ValidationAndMissingItems) {
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.add);
    for (const char* blank : {"", " ", "\u3000"}) {
      EXPECT_EQ(code_and_message(err(k.add, {{"taskId", task_id}, {k.text_key, blank}})), k.blank_message);
    }
    Json unknown_task = err(k.add, {{"taskId", "nope"}, {k.text_key, "x"}});
    EXPECT_EQ(unknown_task["code"], "DATABASE_WRITE_FAILED");
    EXPECT_EQ(unknown_task["retryable"], true);
    EXPECT_EQ(code_and_message(err(k.set_flag, {{"id", "nope"}, {k.flag_key, true}})), k.missing_message);
    Json item = ok(k.add, {{"taskId", task_id}, {k.text_key, "x"}});
    ok(k.remove, {{"id", item["id"]}});
    EXPECT_EQ(code_and_message(err(k.remove, {{"id", item["id"]}})), k.missing_message);
    EXPECT_EQ(ok(k.list, {{"taskId", "nope"}}), Json::array());
  }
}

// Setting the flag to a value it already has still succeeds. An update that sends only a name
// leaves the note null, while `isReady` stays true.
TEST_F(TaskItems, FlagsAndMaterialUpdates) {
  Json s = ok("task_subitem_add", {{"taskId", task_id}, {"content", "x"}});
  Json done = ok("task_subitem_set_done", {{"id", s["id"]}, {"isDone", true}});
  EXPECT_EQ(done["isDone"], true);
  EXPECT_EQ(ok("task_subitem_set_done", {{"id", s["id"]}, {"isDone", true}})["isDone"], true);

  Json m = ok("task_material_add", {{"taskId", task_id}, {"name", "证明"}, {"note", "盖章"}});
  EXPECT_EQ(m["note"], "盖章");
  EXPECT_EQ(ok("task_material_set_ready", {{"id", m["id"]}, {"isReady", true}})["isReady"], true);
  Json u = ok("task_material_update", {{"id", m["id"]}, {"name", "证明2"}});
  EXPECT_EQ(u["name"], "证明2");
  EXPECT_TRUE(u["note"].is_null());
  EXPECT_EQ(u["isReady"], true);
  EXPECT_EQ(code_and_message(err("task_material_update", {{"id", m["id"]}, {"name", "\t"}})),
            "INVALID_ARGUMENT 材料名称不能为空。");
  EXPECT_EQ(code_and_message(err("task_material_update", {{"id", "nope"}, {"name", "y"}})),
            "FILE_NOT_FOUND 材料项不存在。");
  EXPECT_EQ(scalar("SELECT name FROM task_materials"), "证明2");

  // Items never change their task: status and search entry stay.
  Json task = ok("task_list", {{"status", "pending"}})[0];
  EXPECT_EQ(task["updatedAt"], scalar("SELECT updated_at FROM tasks"));
}

// Deleting the task keeps its items, and an add still succeeds, numbering after the existing item.
// Purging the task's recycle entry, the only one listed, empties its lists.
TEST_F(TaskItems, TrashedTasksKeepItemsAndAPurgeRemovesThem) {
  ok("task_subitem_add", {{"taskId", task_id}, {"content", "x"}});
  ok("task_delete", {{"id", task_id}});
  EXPECT_EQ(ok("task_subitem_add", {{"taskId", task_id}, {"content", "y"}})["sortOrder"], 1);
  EXPECT_EQ(ok("task_subitem_list", {{"taskId", task_id}}).size(), 2u);
  Json entry = ok("recycle_unified_list", Json::object())[0];
  EXPECT_EQ(ok("recycle_permanent_delete", {{"entryId", entry["id"]}}), true);
  EXPECT_EQ(ok("task_subitem_list", {{"taskId", task_id}}), Json::array());
}

}  // namespace
}  // namespace qv::records
