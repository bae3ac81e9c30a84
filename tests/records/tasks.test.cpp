/*
 * Exercises the task commands through the fixture's command entry point, plus a few direct calls
 * into the tasks module. Each test creates tasks with task_create and then drives task_list,
 * task_update, task_set_status and task_delete. It checks both the returned JSON and the rows left
 * in the tasks, reminders and recycle_bin_entries tables through raw SQL. The helpers build
 * command arguments and seed reminder rows, so the tests can see how status changes affect
 * reminders. Refusals are pinned by exact code and message, and serialized tasks by exact key
 * order.
 */
#include <gtest/gtest.h>

#include "records/support/records_fixture.hpp"
#include "records/tasks.hpp"

namespace qv::records {
namespace {

using testing::code_and_message;
using Tasks = testing::RecordsFixture;

// Builds task_create arguments with the two required keys. The extra keys are merged afterwards by
// update, so they override the defaults; for example, {"isMaterialSubmission", true} replaces the
// false default.
Json new_task(std::string content, Json extra = Json::object()) {
  Json args = {{"content", std::move(content)}, {"isMaterialSubmission", false}};
  args.update(extra);
  return args;
}

// Writes a reminder row straight into the table so a test can set up any state, such as scheduled,
// triggered or snoozed, and then see what completing or deleting the task does to it. The three
// audit timestamps are fixed; only id, target, state and scheduled time vary.
void add_reminder(testing::RecordsFixture& f, const std::string& id, const std::string& task, const std::string& state,
                  const std::string& scheduled_at) {
  f.exec(
      "INSERT INTO reminders(id, target_type, target_id, scheduled_at, state, last_triggered_at, created_at, "
      "updated_at) VALUES('" +
      id + "', 'task', '" + task + "', '" + scheduled_at + "', '" + state +
      "', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')");
}

TEST_F(Tasks, CreateStoresTheTaskAsGiven) {
  // Content with leading and trailing spaces is stored untrimmed; trimming only decides whether
  // content counts as blank.
  Json t = ok("task_create", new_task("  批改作业  ", {{"description", "第三单元"},
                                                       {"dueAt", "2024-09-01T08:00:00.000Z"},
                                                       {"isMaterialSubmission", true}}));
  EXPECT_EQ(t["content"], "  批改作业  ");
  EXPECT_EQ(t["description"], "第三单元");
  EXPECT_EQ(t["status"], "pending");
  EXPECT_EQ(t["dueAt"], "2024-09-01T08:00:00.000Z");
  EXPECT_TRUE(t["sourceNotificationId"].is_null());
  EXPECT_EQ(t["isMaterialSubmission"], true);
  EXPECT_TRUE(t["completedAt"].is_null());
  // A fresh task has one timestamp for both creation and update.
  EXPECT_EQ(t["createdAt"], t["updatedAt"]);
  // 36 characters is the length of a hyphenated UUID in text form.
  EXPECT_EQ(t["id"].get<std::string>().size(), 36u);
  // An explicit null description and an absent dueAt both come back as null.
  Json plain = ok("task_create", new_task("x", {{"description", nullptr}}));
  EXPECT_TRUE(plain["description"].is_null());
  EXPECT_TRUE(plain["dueAt"].is_null());
  // Keys in record order.
  auto answer = entry_->call("task_list", R"({"status":"pending"})");
  // The raw text is searched rather than parsed, since a parsed object need not keep key order.
  // The envelope must open with ok true and a data array whose first task starts with id.
  EXPECT_EQ(answer.text.find(R"({"ok":true,"data":[{"id":")"), 0u) << answer.text;
  EXPECT_LT(answer.text.find(R"("content")"), answer.text.find(R"("sourceNotificationId")"));
  EXPECT_LT(answer.text.find(R"("completedAt")"), answer.text.find(R"("createdAt")"));
}

TEST(TaskJson, EveryKeyInRecordOrder) {
  // The aggregate's fields follow the JSON key order below. Each nullopt is written as null, and
  // the quote and newline in content are escaped.
  TaskRecord t{"i", "say \"hi\"\n", std::nullopt, "completed", "d", std::nullopt, true, "c", "a", "u"};
  std::string out;
  write_task(out, t);
  EXPECT_EQ(out,
            R"({"id":"i","content":"say \"hi\"\n","description":null,"status":"completed","dueAt":"d",)"
            R"("sourceNotificationId":null,"isMaterialSubmission":true,"completedAt":"c","createdAt":"a","updatedAt":"u"})");
}

TEST_F(Tasks, BlankContentIsRefusedEverywhere) {
  // The list includes ideographic spaces (U+3000), so the blank check trims more than ASCII
  // whitespace. Each value is refused by both create and update.
  const char* blanks[] = {"", "   ", "\t\n", "\u3000\u3000", " \u3000 "};
  Json existing = ok("task_create", new_task("kept"));
  for (const char* blank : blanks) {
    SCOPED_TRACE(blank);
    EXPECT_EQ(code_and_message(err("task_create", new_task(blank))), "INVALID_ARGUMENT 待办内容不能为空。");
    // Update gets the same blanks against a real task, so the refusal comes from content
    // validation and not from an unknown id.
    Json update = {{"id", existing["id"]}, {"content", blank}, {"isMaterialSubmission", false}};
    EXPECT_EQ(code_and_message(err("task_update", update)), "INVALID_ARGUMENT 待办内容不能为空。");
  }
  // Only the first task remains, with its content unchanged, so no refused call wrote anything.
  EXPECT_EQ(ok("task_list", {{"status", "pending"}}).size(), 1u);
  EXPECT_EQ(ok("task_list", {{"status", "pending"}})[0]["content"], "kept");
}

TEST_F(Tasks, MissingArgumentsAreRejectedBeforeTheCommandRuns) {
  // The string returned by rejected must name the offending argument. A null status counts like a
  // missing one, and task_create without isMaterialSubmission fails even when content is given.
  EXPECT_NE(rejected("task_list", Json::object()).find("status"), std::string::npos);
  EXPECT_NE(rejected("task_list", {{"status", nullptr}}).find("status"), std::string::npos);
  EXPECT_NE(rejected("task_create", {{"content", "x"}}).find("isMaterialSubmission"), std::string::npos);
}

TEST_F(Tasks, SourceNotificationMustExistButMayBeTrashed) {
  // An unknown source notification is refused by the database at write time. It surfaces as a
  // retryable DATABASE_WRITE_FAILED with the database error in details, and no task row is left.
  Json e = err("task_create", new_task("x", {{"sourceNotificationId", "nope"}}));
  EXPECT_EQ(e["code"], "DATABASE_WRITE_FAILED");
  EXPECT_EQ(e["retryable"], true);
  EXPECT_TRUE(e["details"].contains("databaseError"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tasks"), 0);

  Json n = ok("notification_create", {{"title", "通知"}, {"notificationType", "normal"}});
  // A deleted notification still satisfies the reference.
  ok("notification_delete", {{"id", n["id"]}});
  Json t = ok("task_create", new_task("x", {{"sourceNotificationId", n["id"]}}));
  EXPECT_EQ(t["sourceNotificationId"], n["id"]);
}

TEST_F(Tasks, ListsOneStatusNewestFirst) {
  Json a = ok("task_create", new_task("a"));
  Json b = ok("task_create", new_task("b"));
  Json c = ok("task_create", new_task("c"));
  // Rewrites created_at so the order does not depend on timing: a gets 2024-01-02, b gets
  // 2024-01-03 and c gets 2024-01-01. Once c is completed, pending lists b before a.
  exec("UPDATE tasks SET created_at='2024-01-0' || CASE content WHEN 'a' THEN '2' WHEN 'b' THEN '3' ELSE '1' END");
  ok("task_set_status", {{"id", c["id"]}, {"status", "completed"}});
  Json pending = ok("task_list", {{"status", "pending"}});
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]["content"], "b");
  EXPECT_EQ(pending[1]["content"], "a");
  EXPECT_EQ(ok("task_list", {{"status", "completed"}}).size(), 1u);
  // The status filter matches exactly. Different case, a trailing space, an empty string or an
  // unknown value each yield an empty list, not an error.
  for (const char* other : {"Pending", "pending ", "", "whatever"}) {
    EXPECT_EQ(ok("task_list", {{"status", other}}), Json::array()) << other;
  }
}

TEST_F(Tasks, UpdateReplacesTheFieldsOfALiveTaskOnly) {
  Json t = ok("task_create", new_task("a", {{"description", "d"}, {"dueAt", "2024"}}));
  // Update replaces every field. The description and dueAt that are not sent come back null
  // instead of keeping "d" and "2024", while createdAt and status are untouched.
  Json u = ok("task_update", {{"id", t["id"]}, {"content", "b"}, {"isMaterialSubmission", true}});
  EXPECT_EQ(u["content"], "b");
  EXPECT_TRUE(u["description"].is_null());
  EXPECT_TRUE(u["dueAt"].is_null());
  EXPECT_EQ(u["isMaterialSubmission"], true);
  EXPECT_EQ(u["createdAt"], t["createdAt"]);
  EXPECT_EQ(u["status"], "pending");

  ok("task_delete", {{"id", t["id"]}});
  // After deletion the real id behaves like an unknown one: both give FILE_NOT_FOUND, not
  // retryable.
  for (Json id : {t["id"], Json("unknown")}) {
    Json e = err("task_update", {{"id", id}, {"content", "c"}, {"isMaterialSubmission", false}});
    EXPECT_EQ(code_and_message(e), "FILE_NOT_FOUND 待办不存在或已进入回收站。");
    EXPECT_EQ(e["retryable"], false);
  }
  // The single trashed row still holds "b", so the refused updates wrote nothing.
  EXPECT_EQ(scalar("SELECT content FROM tasks"), "b");
}

TEST_F(Tasks, StatusMustBeCompletedOrPendingExactly) {
  Json t = ok("task_create", new_task("a"));
  // Only exact lowercase completed and pending are accepted. trashed is refused here even though
  // task_list accepts it as a filter.
  for (const char* bad : {"trashed", "Completed", " completed", "pending ", "", "done"}) {
    EXPECT_EQ(code_and_message(err("task_set_status", {{"id", t["id"]}, {"status", bad}})),
              "INVALID_ARGUMENT 待办状态无效。")
        << bad;
  }
  EXPECT_EQ(code_and_message(err("task_set_status", {{"id", "unknown"}, {"status", "completed"}})),
            "FILE_NOT_FOUND 待办不存在或已进入回收站。");
}

TEST_F(Tasks, CompletingCancelsActiveRemindersAndReopeningLeavesThem) {
  Json t = ok("task_create", new_task("a"));
  const std::string id = t["id"];
  // r1 is still scheduled and r2 has already triggered; completing should cancel only r1.
  add_reminder(*this, "r1", id, "scheduled", "2030-01-01T00:00:00.000Z");
  add_reminder(*this, "r2", id, "triggered", "2020-01-01T00:00:00.000Z");
  Json done = ok("task_set_status", {{"id", id}, {"status", "completed"}});
  EXPECT_EQ(done["status"], "completed");
  // completedAt equals updatedAt, and the cancelled reminder's updated_at gets that same
  // timestamp.
  EXPECT_EQ(done["completedAt"], done["updatedAt"]);
  EXPECT_EQ(scalar("SELECT state FROM reminders WHERE id='r1'"), "cancelled");
  EXPECT_EQ(scalar("SELECT updated_at FROM reminders WHERE id='r1'"), done["updatedAt"]);
  EXPECT_EQ(scalar("SELECT state FROM reminders WHERE id='r2'"), "triggered");

  // Reopening clears completedAt but leaves the cancelled reminder cancelled.
  Json reopened = ok("task_set_status", {{"id", id}, {"status", "pending"}});
  EXPECT_TRUE(reopened["completedAt"].is_null());
  EXPECT_EQ(scalar("SELECT state FROM reminders WHERE id='r1'"), "cancelled");

  // A snoozed reminder counts as active: once r2 is moved to snoozed, completing again cancels it.
  exec("UPDATE reminders SET state='snoozed' WHERE id='r2'");
  ok("task_set_status", {{"id", id}, {"status", "completed"}});
  EXPECT_EQ(scalar("SELECT state FROM reminders WHERE id='r2'"), "cancelled");
}

TEST_F(Tasks, DeleteTrashesIntoABundleOfItsOwn) {
  Json t = ok("task_create", new_task("交材料", {{"dueAt", "2024-10-01"}}));
  const std::string id = t["id"];
  add_reminder(*this, "r1", id, "snoozed", "2030-01-01T00:00:00.000Z");
  // Delete returns null, cancels the snoozed reminder and keeps the row with status trashed, so it
  // still lists with its fields.
  EXPECT_TRUE(ok("task_delete", {{"id", id}}).is_null());

  Json trashed = ok("task_list", {{"status", "trashed"}});
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_EQ(trashed[0]["dueAt"], "2024-10-01");
  EXPECT_EQ(scalar("SELECT state FROM reminders WHERE id='r1'"), "cancelled");

  // The bin entry for a task has no file behind it: empty paths, "{}" metadata and a null size.
  // Its bundle id differs from its own id, and deletedAt matches the task's last update.
  Json bin = ok("recycle_unified_list", Json::object());
  ASSERT_EQ(bin.size(), 1u);
  EXPECT_EQ(bin[0]["itemType"], "task");
  EXPECT_EQ(bin[0]["itemId"], id);
  EXPECT_EQ(bin[0]["displayName"], "交材料");
  EXPECT_EQ(bin[0]["originalPath"], "");
  EXPECT_EQ(bin[0]["recyclePath"], "");
  EXPECT_EQ(bin[0]["metadataJson"], "{}");
  EXPECT_TRUE(bin[0]["sizeBytes"].is_null());
  EXPECT_NE(bin[0]["bundleId"], bin[0]["id"]);
  EXPECT_EQ(bin[0]["deletedAt"], trashed[0]["updatedAt"]);

  // Deleting again or changing status on the trashed task is refused, and no second bin entry
  // appears.
  EXPECT_EQ(code_and_message(err("task_delete", {{"id", id}})), "FILE_NOT_FOUND 待办不存在或已进入回收站。");
  EXPECT_EQ(code_and_message(err("task_set_status", {{"id", id}, {"status", "completed"}})),
            "FILE_NOT_FOUND 待办不存在或已进入回收站。");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM recycle_bin_entries"), 1);
  // An id that never existed gives DATABASE_WRITE_FAILED here, unlike the FILE_NOT_FOUND that
  // update and set_status return.
  EXPECT_EQ(err("task_delete", {{"id", "never"}})["code"], "DATABASE_WRITE_FAILED");
}

TEST_F(Tasks, InsertWithIdCreatesOnceAndChecksTheIdFirst) {
  // Creates a task under a caller-chosen id. The defaults are pending, not a material submission
  // and no source notification.
  auto first = insert_task_with_id(db(), "phone-1", "来自手机", std::string("d"), std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->id, "phone-1");
  EXPECT_EQ(first->status, "pending");
  EXPECT_FALSE(first->is_material_submission);
  EXPECT_FALSE(first->source_notification_id);

  ASSERT_TRUE(trash_task(db(), "phone-1"));
  // Inserting with an existing id, even a trashed one, creates nothing and returns the stored
  // record unchanged.
  auto again = insert_task_with_id(db(), "phone-1", "另一个", std::nullopt, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->content, "来自手机");
  EXPECT_EQ(again->status, "trashed");

  auto blank_id = insert_task_with_id(db(), " \u3000", "", std::nullopt, std::nullopt);
  ASSERT_FALSE(blank_id);
  EXPECT_EQ(blank_id.error().message, "待办编号不能为空。");
  auto blank_content = insert_task_with_id(db(), "phone-2", " ", std::nullopt, std::nullopt);
  ASSERT_FALSE(blank_content);
  EXPECT_EQ(blank_content.error().message, "待办内容不能为空。");
}

TEST_F(Tasks, AnyStoredFlagOtherThanOneReadsAsFalse) {
  Json t = ok("task_create", new_task("a", {{"isMaterialSubmission", true}}));
  // Any stored value other than 1 reads back as false, including 2.
  exec("UPDATE tasks SET is_material_submission=2");
  auto read = get_task(db(), t["id"].get<std::string>());
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->is_material_submission);
}

}  // namespace
}  // namespace qv::records
