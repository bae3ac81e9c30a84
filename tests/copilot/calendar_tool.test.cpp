/*
 * Tests platform tool dispatch and the calendar tool, which lists, adds and removes entries in the
 * countdowns value of a JSON snapshot. The tool reads the snapshot and changes it in place through
 * its reference. Every add or remove also returns one saveCountdowns mutation carrying the whole
 * resulting value, and removals set needs_confirmation on top of that. The ok and refusal helpers
 * unwrap a success outcome or a refusal text, so the tests can compare the result, the mutations
 * and the snapshot after the call.
 */
#include <gtest/gtest.h>

#include <string>

#include "copilot/platform_tools.hpp"
#include "copilot/support/tool_answers.hpp"

namespace qv::copilot {
namespace {

using testing::ok;
using testing::refusal;

// Builds a snapshot with a fixed today and with countdowns parsed from the given JSON text.
Json snapshot_with(const char* countdowns) {
  return Json{{"today", "2026-09-01"}, {"countdowns", Json::parse(countdowns)}};
}

TEST(Dispatch, NamesAreMatchedWholeAndExactly) {
  Json snapshot = snapshot_with("[]");
  // Changed case, a trailing blank, an empty name and a bare prefix are all refused, with the name
  // echoed as given in the unknown-tool text.
  for (const char* name : {"Platform_calendar", "platform_calendar ", "", "platform"}) {
    EXPECT_EQ(refusal(dispatch_platform_tool(name, Json::object(), snapshot, "2026-09-01")),
              std::string("未知工具：") + name);
  }
  // Other tool names dispatch to a value even with empty arguments and an empty today string.
  EXPECT_TRUE(dispatch_platform_tool("platform_tasks", Json::object(), snapshot, "").has_value());
  EXPECT_TRUE(dispatch_platform_tool("platform_notifications", Json::object(), snapshot, "").has_value());
}

TEST(CalendarTool, ListsForEveryReadActionAndForUnreadableArguments) {
  Json snapshot = snapshot_with(R"([{"date":"2026-10-01","name":"国庆"}])");
  const Json expected = Json::parse(R"({"items":[{"date":"2026-10-01","name":"国庆"}],"ok":true,"today":"2026-09-01"})");
  // Non-object arguments, a non-string action, an empty action and the names get, list and query
  // all fall back to listing. Listing never produces mutations or asks for confirmation.
  for (const Json& arguments : {Json::object(), Json::array(), Json(5), Json{{"action", 3}}, Json{{"action", ""}},
                                Json{{"action", "get"}}, Json{{"action", "list"}}, Json{{"action", "query"}}}) {
    PlatformToolOutcome outcome = ok(dispatch_platform_tool("platform_calendar", arguments, snapshot, "2026-09-01"));
    EXPECT_EQ(outcome.result, expected) << arguments.dump();
    EXPECT_TRUE(outcome.mutations.empty());
    EXPECT_FALSE(outcome.needs_confirmation);
  }
  // Action names are case sensitive: "List" is refused although "list" lists.
  EXPECT_EQ(refusal(run_calendar_tool({{"action", "List"}}, snapshot, "")), "不支持的期待日操作。");
  // Without a countdowns key the list is empty.
  Json bare = Json::object();
  EXPECT_EQ(ok(run_calendar_tool(Json::object(), bare, "")).result["items"], Json::array());
}

TEST(CalendarTool, AddAppendsWithoutDuplicateCheckAndLaterCallsSeeIt) {
  Json snapshot = snapshot_with(R"([{"date":"2026-10-01","name":"国庆"}])");
  for (int i = 0; i < 2; ++i) {
    // "create" is accepted and reported as action "add"; the same entry is added on both passes.
    PlatformToolOutcome outcome =
        ok(run_calendar_tool({{"action", "create"}, {"name", "期中考试"}, {"date", "2026-11-10"}}, snapshot, ""));
    EXPECT_EQ(outcome.result, Json::parse(R"({"action":"add","date":"2026-11-10","name":"期中考试","ok":true})"));
    EXPECT_FALSE(outcome.needs_confirmation);
    ASSERT_EQ(outcome.mutations.size(), 1u);
    EXPECT_EQ(outcome.mutations[0]["kind"], "saveCountdowns");
    // The mutation's items equal the snapshot's countdowns after the call, so the snapshot is
    // already changed when the call returns.
    EXPECT_EQ(outcome.mutations[0]["items"], snapshot["countdowns"]);
  }
  const Json listed = ok(run_calendar_tool(Json::object(), snapshot, "")).result["items"];
  // The original entry plus two identical appended entries make 3, so the tool runs no duplicate
  // check.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1], listed[2]);
  EXPECT_EQ(listed[2], Json::parse(R"({"date":"2026-11-10","name":"期中考试"})"));
  // A name of blanks is accepted as it is.
  EXPECT_EQ(ok(run_calendar_tool({{"action", "add"}, {"name", "  "}, {"date", "2026-02-28"}}, snapshot, ""))
                .result["name"],
            "  ");
}

TEST(CalendarTool, AddRefusesMissingNamesAndDaysThatDoNotExist) {
  Json snapshot = snapshot_with("[]");
  const Json before = snapshot;
  // Missing date, missing name, 30 February, a trailing blank, a time suffix, month 13 and a
  // numeric name all get the same refusal text.
  for (const Json& arguments : {Json{{"action", "add"}, {"date", "2026-10-01"}},
                                Json{{"action", "add"}, {"name", "x"}},
                                Json{{"action", "add"}, {"name", "x"}, {"date", "2026-02-30"}},
                                Json{{"action", "add"}, {"name", "x"}, {"date", "2026-10-01 "}},
                                Json{{"action", "add"}, {"name", "x"}, {"date", "2026-10-01T00:00"}},
                                Json{{"action", "add"}, {"name", "x"}, {"date", "2026-13-01"}},
                                Json{{"action", "add"}, {"name", 1}, {"date", "2026-10-01"}}}) {
    EXPECT_EQ(refusal(run_calendar_tool(arguments, snapshot, "")), "期待日需要名称和 YYYY-MM-DD 日期。") << arguments.dump();
  }
  // No refused add touches the snapshot.
  EXPECT_EQ(snapshot, before);
  // 29 February exists only in leap years.
  EXPECT_TRUE(run_calendar_tool({{"action", "add"}, {"name", "x"}, {"date", "2028-02-29"}}, snapshot, "").has_value());
  EXPECT_FALSE(run_calendar_tool({{"action", "add"}, {"name", "x"}, {"date", "2027-02-29"}}, snapshot, "").has_value());
}

TEST(CalendarTool, RemoveMatchesByNameAndOrDateAndNeedsConfirmation) {
  // Holds a plain string and an entry without a date; in the successful cases below both stay in
  // the list after every removal.
  const char* list = R"([{"name":"a","date":"2026-10-01"},{"name":"b","date":"2026-10-01"},
                         {"name":"a","date":"2026-12-01"},"text",{"name":"c"}])";
  struct Case {
    Json arguments;
    const char* left;
  };
  const Case cases[] = {
      {{{"action", "remove"}, {"date", "2026-10-01"}}, R"([{"name":"a","date":"2026-12-01"},"text",{"name":"c"}])"},
      {{{"action", "delete"}, {"name", "a"}}, R"([{"name":"b","date":"2026-10-01"},"text",{"name":"c"}])"},
      {{{"action", "remove"}, {"name", "a"}, {"date", "2026-12-01"}},
       R"([{"name":"a","date":"2026-10-01"},{"name":"b","date":"2026-10-01"},"text",{"name":"c"}])"},
      // A key that is compared but missing does not match.
      {{{"action", "remove"}, {"name", "c"}, {"date", "2026-10-01"}},
       R"([{"name":"a","date":"2026-10-01"},{"name":"b","date":"2026-10-01"},{"name":"a","date":"2026-12-01"},"text",{"name":"c"}])"},
      {{{"action", "remove"}, {"name", "A"}},
       R"([{"name":"a","date":"2026-10-01"},{"name":"b","date":"2026-10-01"},{"name":"a","date":"2026-12-01"},"text",{"name":"c"}])"},
  };
  for (const Case& c : cases) {
    Json snapshot = snapshot_with(list);
    PlatformToolOutcome outcome = ok(run_calendar_tool(c.arguments, snapshot, ""));
    EXPECT_EQ(outcome.result, Json::parse(R"({"action":"remove","ok":true})"));
    // The removal is already applied to the snapshot while needs_confirmation is set, and the
    // mutation carries the list that is left.
    EXPECT_TRUE(outcome.needs_confirmation);
    EXPECT_EQ(snapshot["countdowns"], Json::parse(c.left)) << c.arguments.dump();
    ASSERT_EQ(outcome.mutations.size(), 1u);
    EXPECT_EQ(outcome.mutations[0], (Json{{"kind", "saveCountdowns"}, {"items", Json::parse(c.left)}}));
  }
  Json snapshot = snapshot_with(list);
  // Without a name or a date the removal is refused.
  EXPECT_EQ(refusal(run_calendar_tool({{"action", "remove"}}, snapshot, "")), "删除期待日需要 name 和/或 date。");
}

TEST(CalendarTool, ACountdownValueOfAnotherShapeIsKeptAsItIs) {
  // When countdowns holds null or an object, listing returns it unchanged, and add and remove
  // report ok but leave it alone and emit it unchanged in the mutation.
  for (const char* stored : {"null", R"({"odd":1})"}) {
    Json snapshot = snapshot_with(stored);
    EXPECT_EQ(ok(run_calendar_tool(Json::object(), snapshot, "")).result["items"], Json::parse(stored));
    for (const Json& arguments : {Json{{"action", "add"}, {"name", "x"}, {"date", "2026-10-01"}},
                                  Json{{"action", "remove"}, {"name", "x"}}}) {
      PlatformToolOutcome outcome = ok(run_calendar_tool(arguments, snapshot, ""));
      EXPECT_EQ(outcome.result["ok"], true);
      EXPECT_EQ(snapshot["countdowns"], Json::parse(stored));
      ASSERT_EQ(outcome.mutations.size(), 1u);
      EXPECT_EQ(outcome.mutations[0]["items"], Json::parse(stored));
    }
  }
  // A snapshot without the key gets it on the first change.
  Json snapshot = Json::object();
  ok(run_calendar_tool({{"action", "add"}, {"name", "x"}, {"date", "2026-10-01"}}, snapshot, ""));
  // The created key holds a one-entry array.
  EXPECT_EQ(snapshot["countdowns"], Json::parse(R"([{"date":"2026-10-01","name":"x"}])"));
}

}  // namespace
}  // namespace qv::copilot
