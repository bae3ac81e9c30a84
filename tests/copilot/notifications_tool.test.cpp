/*
 * Tests the notifications tool, which turns one tool call's arguments into a result object plus a
 * list of mutation records and touches no database. The snapshot feeds only the query action, and
 * kToday anchors relative due texts. Each test calls run_notifications_tool directly. ok() unwraps
 * a successful answer, and a refusal is read from the error side. Besides results and mutations,
 * the tests check needs_confirmation, which only delete sets among these cases.
 */
#include <gtest/gtest.h>

#include <string>

#include "copilot/platform_tools.hpp"
#include "copilot/support/tool_answers.hpp"

namespace qv::copilot {
namespace {

using testing::ok;

// Fixed so that the relative due text "明天 15:00" resolves to 2026-09-02T15:00:00 in the create
// test.
constexpr const char* kToday = "2026-09-01";

// The table shows several rules. Words are trimmed and case-folded (" 会议 ", "COMPETITION"). Some
// words match when merely contained ("会议通知", "新教师培训"). The competition words match only exactly:
// "学科竞赛" stays normal while "竞赛" alone is competition. Empty or unknown words such as "开会" fall
// back to normal.
TEST(NotificationTypes, ExactWordsThenContainedWords) {
  struct Case {
    const char* word;
    const char* type;
  };
  const Case cases[] = {
      {"教研活动", "teaching_research"}, {"Meeting", "meeting"},   {" 会议 ", "meeting"},
      {"会议通知", "meeting"},           {"开会", "normal"},         {"学科竞赛", "normal"},
      {"竞赛", "competition"},           {"比赛", "competition"},    {"COMPETITION", "competition"},
      {"培训", "training"},              {"新教师培训", "training"}, {"Research", "teaching_research"},
      {"teaching_research", "teaching_research"}, {"", "normal"}, {"会后议程", "meeting"},
  };
  // Streaming the word makes a failing case name its input.
  for (const Case& c : cases) EXPECT_EQ(notification_type_from_word(c.word), c.type) << c.word;
}

TEST(NotificationsTool, ListCopiesTheSnapshotNotifications) {
  const Json snapshot{{"notifications", Json::parse(R"([{"id":"n1","title":"家长会"}])")}};
  // A query copies the snapshot's notifications array unchanged beside ok true and produces no
  // mutations.
  PlatformToolOutcome outcome = ok(run_notifications_tool({{"action", "query"}}, snapshot, kToday));
  EXPECT_EQ(outcome.result, (Json{{"notifications", snapshot["notifications"]}, {"ok", true}}));
  EXPECT_TRUE(outcome.mutations.empty());
  // Array arguments carry no action and still list. A snapshot lacking notifications yields an
  // empty array rather than null.
  EXPECT_EQ(ok(run_notifications_tool(Json::array(), Json::object(), kToday)).result["notifications"], Json::array());
}

TEST(NotificationsTool, CreateAddsAReminderTaskOnlyWhenADueTextIsGiven) {
  const Json base{{"action", "create"}, {"title", "教研会"}, {"type", "教研活动"}, {"body", "三楼"}};
  const Json created = Json::parse(R"({"body":"三楼","kind":"notificationCreate","notificationType":"teaching_research","title":"教研会"})");

  // Without dueAt, create yields exactly one notificationCreate mutation. The result echoes the
  // mapped type, not the given word.
  PlatformToolOutcome plain = ok(run_notifications_tool(base, Json::object(), kToday));
  EXPECT_EQ(plain.result, Json::parse(R"({"action":"create","ok":true,"title":"教研会","type":"teaching_research"})"));
  ASSERT_EQ(plain.mutations.size(), 1u);
  EXPECT_EQ(plain.mutations[0], created);

  struct Case {
    const char* due;
    Json task_due;
  };
  // Any string dueAt adds a taskCreate after the notification. A readable text is resolved against
  // kToday, while an empty or unreadable one ("改天") still adds the task, with a null due time.
  const Case cases[] = {{"明天 15:00", "2026-09-02T15:00:00"}, {"", nullptr}, {"改天", nullptr}};
  for (const Case& c : cases) {
    Json arguments = base;
    arguments["dueAt"] = c.due;
    PlatformToolOutcome outcome = ok(run_notifications_tool(arguments, Json::object(), kToday));
    ASSERT_EQ(outcome.mutations.size(), 2u) << c.due;
    EXPECT_EQ(outcome.mutations[0], created);
    EXPECT_EQ(outcome.mutations[1],
              (Json{{"kind", "taskCreate"}, {"content", "教研会"}, {"description", "三楼"}, {"dueAt", c.task_due}}));
    EXPECT_FALSE(outcome.needs_confirmation);
  }
  // A due value of another JSON type counts as absent.
  Json numeric = base;
  numeric["dueAt"] = 5;
  EXPECT_EQ(ok(run_notifications_tool(numeric, Json::object(), kToday)).mutations.size(), 1u);
  // No type and no body: "normal" and the empty text.
  EXPECT_EQ(ok(run_notifications_tool({{"action", "add"}, {"title", "t"}}, Json::object(), kToday)).mutations.at(0),
            Json::parse(R"({"body":"","kind":"notificationCreate","notificationType":"normal","title":"t"})"));
}

// Update writes a missing type and body as normal and the empty text rather than leaving them
// alone. Delete emits only id and kind and is the action flagged for confirmation.
TEST(NotificationsTool, UpdateReplacesTypeAndBodyAndDeleteNeedsConfirmation) {
  PlatformToolOutcome update = ok(run_notifications_tool({{"action", "update"}, {"id", "n1"}, {"title", "t"}}, Json::object(), kToday));
  EXPECT_EQ(update.result, Json::parse(R"({"action":"update","id":"n1","ok":true})"));
  EXPECT_EQ(update.mutations.at(0),
            Json::parse(R"({"body":"","id":"n1","kind":"notificationUpdate","notificationType":"normal","title":"t"})"));
  EXPECT_FALSE(update.needs_confirmation);

  PlatformToolOutcome removed = ok(run_notifications_tool({{"action", "delete"}, {"id", "n1"}}, Json::object(), kToday));
  EXPECT_EQ(removed.result, Json::parse(R"({"action":"delete","id":"n1","ok":true})"));
  EXPECT_EQ(removed.mutations.at(0), Json::parse(R"({"id":"n1","kind":"notificationDelete"})"));
  EXPECT_TRUE(removed.needs_confirmation);
}

// With only an id, the task gets the default content and links sourceNotificationId. With a title,
// the title becomes the content, the body the description, and "2026-09-05 16:00" becomes
// "2026-09-05T16:00:00", while sourceNotificationId is the empty text.
TEST(NotificationsTool, AddToPendingUsesTheGivenTitleOrTheDefaultContent) {
  PlatformToolOutcome by_id = ok(run_notifications_tool({{"action", "add_to_pending"}, {"id", "n1"}}, Json::object(), kToday));
  // The result reports only action and ok, not the created task.
  EXPECT_EQ(by_id.result, Json::parse(R"({"action":"add_to_pending","ok":true})"));
  EXPECT_EQ(by_id.mutations.at(0),
            Json::parse(R"({"content":"来自通知的待办","description":"","dueAt":null,"kind":"taskCreate","sourceNotificationId":"n1"})"));
  EXPECT_FALSE(by_id.needs_confirmation);

  PlatformToolOutcome by_title = ok(run_notifications_tool(
      {{"action", "add_to_pending"}, {"title", "交表"}, {"body", "b"}, {"dueAt", "2026-09-05 16:00"}}, Json::object(), kToday));
  EXPECT_EQ(by_title.mutations.at(0),
            Json::parse(R"({"content":"交表","description":"b","dueAt":"2026-09-05T16:00:00","kind":"taskCreate","sourceNotificationId":""})"));
}

TEST(NotificationsTool, Refusals) {
  struct Case {
    Json arguments;
    const char* message;
  };
  // "remove" is refused here although the roster tool accepts it. Update lacking either id or
  // title gets the same message.
  const Case cases[] = {
      {{{"action", "remove"}, {"id", "n1"}}, "不支持的通知操作。"},
      {{{"action", "create"}, {"title", ""}}, "通知标题不能为空。"},
      {{{"action", "update"}, {"id", "n1"}}, "更新通知需要 id 与 title。"},
      {{{"action", "update"}, {"title", "t"}}, "更新通知需要 id 与 title。"},
      {{{"action", "delete"}}, "删除通知需要 id。"},
      {{{"action", "add_to_pending"}, {"body", "b"}}, "加入待办需要通知标题或 id。"},
  };
  for (const Case& c : cases) {
    auto answer = run_notifications_tool(c.arguments, Json::object(), kToday);
    ASSERT_FALSE(answer.has_value()) << c.arguments.dump();
    EXPECT_EQ(answer.error(), c.message);
  }
}

}  // namespace
}  // namespace qv::copilot
