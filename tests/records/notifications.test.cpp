/*
 * Tests the notification commands and the library functions insert_notification_with_id,
 * trash_notification and notification_exists. "competition" is stored as type 'normal' with
 * category 'competition'. Replies and list filters use the category when set and the type
 * otherwise. Delete moves the notification to the recycle bin with one entry, trashes its live
 * tasks and cancels pending reminders. Update applies only to active notifications, and the title
 * is checked before the type on both create and update.
 */
#include <gtest/gtest.h>

#include "records/notifications.hpp"
#include "records/support/records_fixture.hpp"

namespace qv::records {
namespace {

using testing::code_and_message;
using Notifications = testing::RecordsFixture;

Json note(const std::string& title, const std::string& type, Json body = nullptr) {
  return {{"title", title}, {"notificationType", type}, {"body", body}};
}

TEST_F(Notifications, CreateKeepsTextAndMapsCompetition) {
  // Unlike the other record kinds, the title is stored untrimmed and an empty body stays an empty
  // string.
  Json n = ok("notification_create", note(" 期中考试 ", "competition", ""));
  EXPECT_EQ(n["title"], " 期中考试 ");
  EXPECT_EQ(n["notificationType"], "competition");
  EXPECT_EQ(n["body"], "");
  EXPECT_EQ(n["status"], "active");
  EXPECT_EQ(n["savedAt"], n["createdAt"]);
  EXPECT_EQ(n["createdAt"], n["updatedAt"]);
  EXPECT_EQ(scalar("SELECT type FROM notifications"), "normal");
  EXPECT_EQ(scalar("SELECT category FROM notifications"), "competition");
  // Leaving out body gives null. The raw reply text shows body written as an explicit null key
  // between notificationType and savedAt.
  Json plain = ok("notification_create", {{"title", "x"}, {"notificationType", "meeting"}});
  EXPECT_TRUE(plain["body"].is_null());
  auto answer = entry_->call("notification_list", "{}");
  EXPECT_NE(answer.text.find(R"("notificationType":"meeting","body":null,"savedAt")"), std::string::npos);
}

// Blank titles (space, U+3000) win over a bad type, so the title is checked first. Types match
// exactly; a different case, a leading space or an empty string fails. Every failed update leaves
// the single existing row in place.
TEST_F(Notifications, TitleIsCheckedBeforeTheCategory) {
  struct Case {
    const char* title;
    const char* type;
    const char* expected;
  } cases[] = {
      {" ", "bogus", "INVALID_ARGUMENT 通知标题不能为空。"},
      {"\u3000", "normal", "INVALID_ARGUMENT 通知标题不能为空。"},
      {"t", "Meeting", "INVALID_ARGUMENT 通知类型无效。"},
      {"t", " normal", "INVALID_ARGUMENT 通知类型无效。"},
      {"t", "", "INVALID_ARGUMENT 通知类型无效。"},
  };
  Json existing = ok("notification_create", note("kept", "normal"));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.title) + "/" + c.type);
    EXPECT_EQ(code_and_message(err("notification_create", note(c.title, c.type))), c.expected);
    Json update = note(c.title, c.type);
    update["id"] = existing["id"];
    EXPECT_EQ(code_and_message(err("notification_update", update)), c.expected);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notifications"), 1);
}

TEST_F(Notifications, ListFiltersByEffectiveCategory) {
  ok("notification_create", note("比赛", "competition"));
  ok("notification_create", note("普通", "normal"));
  // A row shaped with type 'meeting' and NULL category. It lists last, behind the two newer ones,
  // and is reported by its type.
  exec(
      "INSERT INTO notifications(id, title, type, category, body, saved_at, created_at, updated_at, status) "
      "VALUES('old', '旧会议', 'meeting', NULL, NULL, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z', "
      "'2020-01-01T00:00:00.000Z', 'active')");
  Json all = ok("notification_list", Json::object());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2]["id"], "old");
  EXPECT_EQ(all[2]["notificationType"], "meeting");
  EXPECT_EQ(ok("notification_list", {{"notificationType", "competition"}}).size(), 1u);
  // Only 普通 matches "normal", although the competition notification's type column is also
  // 'normal', so filtering uses the effective category. An empty string matches nothing, while
  // null applies no filter.
  Json normal = ok("notification_list", {{"notificationType", "normal"}});
  ASSERT_EQ(normal.size(), 1u);
  EXPECT_EQ(normal[0]["title"], "普通");
  EXPECT_EQ(ok("notification_list", {{"notificationType", "meeting"}})[0]["id"], "old");
  EXPECT_EQ(ok("notification_list", {{"notificationType", ""}}), Json::array());
  EXPECT_EQ(ok("notification_list", {{"notificationType", nullptr}}).size(), 3u);
}

TEST_F(Notifications, UpdateChangesOnlyActiveOnes) {
  Json n = ok("notification_create", note("a", "normal", "body"));
  // Update replaces body with null when it is left out and keeps savedAt. Once trashed, the
  // notification cannot be updated and its stored title stays "b".
  Json u = ok("notification_update", {{"id", n["id"]}, {"title", "b"}, {"notificationType", "training"}});
  EXPECT_EQ(u["title"], "b");
  EXPECT_EQ(u["notificationType"], "training");
  EXPECT_TRUE(u["body"].is_null());
  EXPECT_EQ(u["savedAt"], n["savedAt"]);
  ok("notification_delete", {{"id", n["id"]}});
  EXPECT_EQ(
      code_and_message(err("notification_update", {{"id", n["id"]}, {"title", "c"}, {"notificationType", "normal"}})),
      "FILE_NOT_FOUND 通知不存在或已进入回收站。");
  EXPECT_EQ(scalar("SELECT title FROM notifications"), "b");
}

// pending and completed are trashed along with the notification. own, already trashed by itself,
// is left alone with its updated_at unchanged. The scheduled and snoozed reminders are cancelled;
// the triggered one keeps its state.
TEST_F(Notifications, DeleteTakesItsTasksAndRemindersAlong) {
  Json n = ok("notification_create", note("教研通知", "teaching_research"));
  const std::string nid = n["id"];
  auto task = [&](const std::string& content) {
    return ok("task_create",
              {{"content", content}, {"sourceNotificationId", nid}, {"isMaterialSubmission", false}})["id"]
        .get<std::string>();
  };
  const std::string pending = task("p"), completed = task("c"), own = task("o");
  ok("task_set_status", {{"id", completed}, {"status", "completed"}});
  ok("task_delete", {{"id", own}});
  const Json own_updated = scalar("SELECT updated_at FROM tasks WHERE id=?1", own);
  // Reminders are inserted by position: id, target kind, target id, time, state, then three more
  // columns.
  exec("INSERT INTO reminders VALUES('rn', 'notification', '" + nid +
       "', '2030-01-01T00:00:00.000Z', 'scheduled', NULL, 'x', 'x')");
  exec("INSERT INTO reminders VALUES('rt', 'task', '" + pending +
       "', '2030-01-01T00:00:00.000Z', 'snoozed', NULL, 'x', 'x')");
  exec("INSERT INTO reminders VALUES('ro', 'task', '" + own +
       "', '2030-01-01T00:00:00.000Z', 'triggered', NULL, 'x', 'x')");

  EXPECT_TRUE(ok("notification_delete", {{"id", nid}}).is_null());
  EXPECT_EQ(scalar("SELECT status FROM tasks WHERE id=?1", pending), "trashed");
  EXPECT_EQ(scalar("SELECT status FROM tasks WHERE id=?1", completed), "trashed");
  EXPECT_EQ(scalar("SELECT updated_at FROM tasks WHERE id=?1", own), own_updated);
  EXPECT_EQ(scalar("SELECT state FROM reminders WHERE id='rn'"), "cancelled");
  EXPECT_EQ(scalar("SELECT state FROM reminders WHERE id='rt'"), "cancelled");
  EXPECT_EQ(scalar("SELECT state FROM reminders WHERE id='ro'"), "triggered");
  EXPECT_EQ(ok("notification_list", Json::object()), Json::array());

  EXPECT_EQ(scalar("SELECT COUNT(*) FROM recycle_bin_entries WHERE item_type='notification'"), 1);
  // The recycle entry's metadata records the stored type, and its display name is the title.
  EXPECT_EQ(scalar("SELECT metadata_json FROM recycle_bin_entries WHERE item_type='notification'"),
            R"({"type":"teaching_research"})");
  EXPECT_EQ(scalar("SELECT display_name FROM recycle_bin_entries WHERE item_type='notification'"), "教研通知");

  // A second delete of the trashed id gives FILE_NOT_FOUND and writes no second entry. An id that
  // never existed gives DATABASE_WRITE_FAILED instead.
  EXPECT_EQ(code_and_message(err("notification_delete", {{"id", nid}})), "FILE_NOT_FOUND 通知不存在或已进入回收站。");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM recycle_bin_entries WHERE item_type='notification'"), 1);
  EXPECT_EQ(err("notification_delete", {{"id", "unknown"}})["code"], "DATABASE_WRITE_FAILED");
}

TEST_F(Notifications, InsertWithIdAndExists) {
  // Inserting with an existing id returns the stored notification unchanged, even when it is
  // trashed. A blank id is refused before the blank title and bad type are looked at.
  // notification_exists matches the id exactly, without trimming.
  auto first = insert_notification_with_id(db(), "n-1", "第一", "meeting", std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  auto second = insert_notification_with_id(db(), "n-1", "第二", "normal", std::string("x"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->title, "第一");
  ASSERT_TRUE(trash_notification(db(), "n-1"));
  auto trashed = insert_notification_with_id(db(), "n-1", "第三", "normal", std::nullopt);
  ASSERT_TRUE(trashed);
  EXPECT_EQ(trashed->status, "trashed");

  auto blank = insert_notification_with_id(db(), "  ", " ", "bogus", std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "通知编号不能为空。");
  EXPECT_EQ(notification_exists(db(), "n-1"), true);
  EXPECT_EQ(notification_exists(db(), " n-1"), false);
  EXPECT_EQ(notification_exists(db(), "\u3000"), false);
}

}  // namespace
}  // namespace qv::records
