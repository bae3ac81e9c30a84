/*
 * Tests the due-text parsing used by the tasks tool, and run_tasks_tool itself. resolve_due_at
 * turns relative words or ISO dates into a local timestamp, defaulting to 09:00. parse_time_of_day
 * searches the text for an hour and minute. The tool answers the snapshot's tasks for reads. For
 * every other action it only returns a mutation, so the snapshot is never changed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "copilot/platform_tools.hpp"
#include "copilot/tool_dates.hpp"
#include "copilot/support/tool_answers.hpp"

namespace qv::copilot {
namespace {

using testing::ok;
using testing::refusal;

constexpr const char* kToday = "2026-09-01";

// "下午" does not shift the hour, so "明天下午3点" gives 03:00. "25" is no hour, so the search restarts
// and gives 05:30. "半" is not read as a half hour, and the following "10" becomes the minute. An
// unpadded date or an impossible date is refused. An hour too large to read leaves the 09:00
// default.
TEST(DueTexts, ResolveRelativeWordsLeadingDatesAndTimes) {
  struct Case {
    const char* text;
    std::optional<std::string> due;
  };
  const Case cases[] = {
      {"明天下午3点", "2026-09-02T03:00:00"},
      {"后天 9:30", "2026-09-03T09:30:00"},
      {"今日", "2026-09-01T09:00:00"},
      {"今天 18：45", "2026-09-01T18:45:00"},
      {"明日8时", "2026-09-02T08:00:00"},
      {"  明天 09:00  ", "2026-09-02T09:00:00"},
      {"2026-09-05 14:30", "2026-09-05T14:30:00"},
      {"2026-09-05", "2026-09-05T09:00:00"},
      {"2026-09-05T08:15:00", "2026-09-05T08:15:00"},
      {"2026-9-5 14:30", std::nullopt},
      {"2026-02-30 10:00", std::nullopt},
      {"明天 25:30", "2026-09-02T05:30:00"},
      {"明天8点半，10点结束", "2026-09-02T08:10:00"},
      {"明天 99999999999点", "2026-09-02T09:00:00"},
      {"下周一", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_due_at(c.text, kToday), c.due) << c.text;
  // Across a month and a year end.
  EXPECT_EQ(resolve_due_at("后天", "2026-12-31"), "2027-01-02T09:00:00");
}

// A today that cannot be read as a date, or is empty, falls back to local_today().
TEST(DueTexts, RelativeWordsCountFromTheMachineDateWhenTodayIsNoDate) {
  const std::string expected =
      format_iso_date(std::chrono::year_month_day{std::chrono::sys_days{local_today()} + std::chrono::days{1}});
  EXPECT_EQ(resolve_due_at("明天", "not a date"), expected + "T09:00:00");
  EXPECT_EQ(resolve_due_at("明天", ""), expected + "T09:00:00");
}

TEST(DueTexts, TimeOfDaySearch) {
  using Pair = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(parse_time_of_day("15:00"), Pair(15, 0));
  EXPECT_EQ(parse_time_of_day("3点半"), Pair(3, 0));
  EXPECT_EQ(parse_time_of_day("75"), Pair(5, 0));           // 75 is no hour; restart at the 5
  // 10:99, 0:99 and 99:7 fail; the second digit of 99 then pairs with 7.
  EXPECT_EQ(parse_time_of_day("10:99 7"), Pair(9, 7));
  EXPECT_EQ(parse_time_of_day("无时间"), std::nullopt);
  EXPECT_EQ(parse_time_of_day("4294967296点"), std::nullopt);  // an hour beyond 32 bits ends the search
  EXPECT_EQ(parse_time_of_day("9:4294967296"), Pair(9, 0));    // a minute beyond 32 bits counts as 0
}

// A missing or non-string action reads, as do "get" and "query". Because create does not change
// the const snapshot, the later list still has one task.
TEST(TasksTool, ListCopiesTheSnapshotTasksAndIgnoresLaterCreates) {
  const Json snapshot{{"tasks", Json::parse(R"([{"id":"t1","content":"备课"}])")}};
  for (const Json& arguments : {Json::object(), Json{{"action", 1}}, Json{{"action", "get"}}, Json{{"action", "query"}}}) {
    PlatformToolOutcome outcome = ok(run_tasks_tool(arguments, snapshot, kToday));
    EXPECT_EQ(outcome.result, (Json{{"ok", true}, {"tasks", snapshot["tasks"]}}));
    EXPECT_TRUE(outcome.mutations.empty());
  }
  ok(run_tasks_tool({{"action", "create"}, {"content", "新待办"}}, snapshot, kToday));
  EXPECT_EQ(ok(run_tasks_tool(Json::object(), snapshot, kToday)).result["tasks"].size(), 1u);
  EXPECT_EQ(ok(run_tasks_tool(Json::object(), Json::object(), kToday)).result["tasks"], Json::array());
}

// With no readable dueAt, a create is due tomorrow at 09:00, as with the unpadded "2026-9-5
// 14:30". Content " " is accepted untrimmed. A non-string description becomes "". "add" is
// reported as "create", and the result leaves out the description.
TEST(TasksTool, CreateDefaultsToNineTomorrow) {
  struct Case {
    Json arguments;
    Json mutation;
    Json result;
  };
  const Case cases[] = {
      {{{"action", "create"}, {"content", "交材料"}},
       Json::parse(R"({"content":"交材料","description":"","dueAt":"2026-09-02T09:00:00","kind":"taskCreate"})"),
       Json::parse(R"({"action":"create","content":"交材料","dueAt":"2026-09-02T09:00:00","ok":true})")},
      {{{"action", "add"}, {"content", " "}, {"description", "d"}, {"dueAt", "2026-9-5 14:30"}},
       Json::parse(R"({"content":" ","description":"d","dueAt":"2026-09-02T09:00:00","kind":"taskCreate"})"),
       Json::parse(R"({"action":"create","content":" ","dueAt":"2026-09-02T09:00:00","ok":true})")},
      {{{"action", "create"}, {"content", "开会"}, {"dueAt", "后天 14:00"}, {"description", 3}},
       Json::parse(R"({"content":"开会","description":"","dueAt":"2026-09-03T14:00:00","kind":"taskCreate"})"),
       Json::parse(R"({"action":"create","content":"开会","dueAt":"2026-09-03T14:00:00","ok":true})")},
  };
  for (const Case& c : cases) {
    PlatformToolOutcome outcome = ok(run_tasks_tool(c.arguments, Json::object(), kToday));
    EXPECT_EQ(outcome.result, c.result);
    ASSERT_EQ(outcome.mutations.size(), 1u);
    EXPECT_EQ(outcome.mutations[0], c.mutation);
    EXPECT_FALSE(outcome.needs_confirmation);
  }
}

// complete becomes a taskSetStatus of "completed" and needs no confirmation.
TEST(TasksTool, CompleteUpdateAndDelete) {
  PlatformToolOutcome complete = ok(run_tasks_tool({{"action", "complete"}, {"id", "t1"}}, Json::object(), kToday));
  EXPECT_EQ(complete.result, Json::parse(R"({"action":"complete","id":"t1","ok":true})"));
  EXPECT_EQ(complete.mutations.at(0), Json::parse(R"({"id":"t1","kind":"taskSetStatus","status":"completed"})"));
  EXPECT_FALSE(complete.needs_confirmation);

  PlatformToolOutcome bare = ok(run_tasks_tool({{"action", "update"}, {"id", "t1"}, {"content", "c"}}, Json::object(), kToday));
  EXPECT_EQ(bare.result, Json::parse(R"({"action":"update","id":"t1","ok":true})"));
  // An update without description or dueAt sends null for both, so no default is applied.
  EXPECT_EQ(bare.mutations.at(0),
            Json::parse(R"({"content":"c","description":null,"dueAt":null,"id":"t1","kind":"taskUpdate"})"));
  PlatformToolOutcome full = ok(run_tasks_tool(
      {{"action", "update"}, {"id", "t1"}, {"content", "c"}, {"description", ""}, {"dueAt", "明天 7:05"}}, Json::object(),
      kToday));
  EXPECT_EQ(full.mutations.at(0), Json::parse(R"({"content":"c","description":"","dueAt":"2026-09-02T07:05:00","id":"t1","kind":"taskUpdate"})"));
  // An unreadable due text is sent as null: no default on update.
  EXPECT_TRUE(ok(run_tasks_tool({{"action", "update"}, {"id", "t1"}, {"content", "c"}, {"dueAt", "2026-9-5"}},
                                Json::object(), kToday))
                  .mutations.at(0)["dueAt"]
                  .is_null());

  PlatformToolOutcome removed = ok(run_tasks_tool({{"action", "delete"}, {"id", "t1"}}, Json::object(), kToday));
  EXPECT_EQ(removed.result, Json::parse(R"({"action":"delete","id":"t1","ok":true})"));
  EXPECT_EQ(removed.mutations.at(0), Json::parse(R"({"id":"t1","kind":"taskDelete"})"));
  // Deleting a task needs confirmation.
  EXPECT_TRUE(removed.needs_confirmation);
}

// Action names match exactly, so "Create" and "list " are refused. An empty or non-string id and a
// missing content are refused with the text for that action.
TEST(TasksTool, Refusals) {
  struct Case {
    Json arguments;
    const char* message;
  };
  const Case cases[] = {
      {{{"action", "Create"}, {"content", "x"}}, "不支持的待办操作。"},
      {{{"action", "list "}}, "不支持的待办操作。"},
      {{{"action", "create"}}, "待办标题不能为空。"},
      {{{"action", "create"}, {"content", ""}}, "待办标题不能为空。"},
      {{{"action", "complete"}, {"id", 7}}, "完成待办需要 id。"},
      {{{"action", "update"}, {"id", "t1"}}, "更新待办需要 id 与 content。"},
      {{{"action", "update"}, {"content", "c"}}, "更新待办需要 id 与 content。"},
      {{{"action", "delete"}, {"id", ""}}, "删除待办需要 id。"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(run_tasks_tool(c.arguments, Json::object(), kToday)), c.message) << c.arguments.dump();
}

}  // namespace
}  // namespace qv::copilot
