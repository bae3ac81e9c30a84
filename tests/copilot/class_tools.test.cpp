/*
 * Tests for the class tools reached through dispatch_platform_tool and
 * dispatch_class_platform_tool, plus the shared helpers find_active_class, round_to_cents,
 * signed_fund_amount and homeroom_save_mutation. Each test builds a snapshot whose homeroom holds
 * classes from homeroom_class, calls a tool with JSON arguments, and unwraps the answer with ok or
 * refusal. Tools that succeed edit the snapshot in place. They return a saveHomeroom mutation that
 * carries the whole edited homeroom. Refusals leave the snapshot equal to a copy taken before the
 * call, and clears and deletes are applied but set needs_confirmation.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "copilot/class_tools.hpp"
#include "copilot/support/tool_answers.hpp"

namespace qv::copilot {
namespace {

using testing::ok;
using testing::refusal;

// Used both as the snapshot's today and as the dispatch argument. A funds add falls back to it
// when the date is missing or malformed.
constexpr const char* kToday = "2026-09-01";

// One homeroom class with an eight-period timetable of empty cells.
Json homeroom_class(const char* id, Json archived = nullptr) {
  // Rows are periods and columns are weekdays from Monday to Friday. Day index 1 with period 3
  // lands on row 2, column 1. The archived argument defaults to null, which keeps the class
  // usable.
  Json grid = Json::array();
  for (int i = 0; i < 8; ++i) grid.push_back(Json::array({"", "", "", "", ""}));
  return Json{{"id", id},
              {"grade", "初一"},
              {"className", "（1）班"},
              {"archivedAt", std::move(archived)},
              {"updatedAt", "2026-01-01T00:00:00"},
              {"students", Json::array()},
              {"classFundTransactions", Json::array()},
              {"classSchedule", Json{{"schemaVersion", 1}, {"classes", grid}, {"lunchStart", "11:45"}}}};
}

// The active id defaults to class-a, which matches the id most tests give homeroom_class.
Json snapshot_with(Json classes, const char* active = "class-a") {
  return Json{{"today", kToday},
              {"homeroom", Json{{"schemaVersion", 1}, {"activeClassId", active}, {"classes", std::move(classes)}}}};
}

// Returns a reference so that tests can read or edit the first class inside the snapshot.
Json& first_class(Json& snapshot) { return snapshot["homeroom"]["classes"][0]; }

// The snapshot is passed by reference because tools edit the caller's copy.
PlatformToolAnswer call(const char* tool, Json& snapshot, Json arguments) {
  return dispatch_platform_tool(tool, arguments, snapshot, kToday);
}

// Tool names must match exactly: case matters and nothing is trimmed. The refusal repeats the name
// as given, including a trailing space.
TEST(ClassTools, RoutingByExactName) {
  Json snapshot = snapshot_with(Json::array({homeroom_class("class-a")}));
  for (const char* name : {"platform_class_schedule", "platform_roster", "platform_funds", "platform_grades"}) {
    EXPECT_TRUE(call(name, snapshot, Json::object()).has_value()) << name;
  }
  EXPECT_EQ(refusal(dispatch_class_platform_tool("platform_Funds", Json::object(), snapshot, kToday)),
            "未知工具：platform_Funds");
  EXPECT_EQ(refusal(dispatch_platform_tool("platform_roster ", Json::object(), snapshot, kToday)),
            "未知工具：platform_roster ");
}

// A missing homeroom, or one with no classes array, gets a refusal. A fully archived list or one
// without class objects gets another. Otherwise, if the active id does not pick a usable class,
// the first usable class is chosen. An archivedAt that is null, empty or not a string counts as
// not archived. An active id that is not a string, or differs only by a leading space, does not
// match.
TEST(ClassTools, ActiveClassChoice) {
  struct Case {
    Json homeroom;  // absent when null
    const char* chosen_or_refusal;
  };
  const Case cases[] = {
      {nullptr, "还没有班主任数据。请先在班主任里新建班级。"},
      {Json{{"activeClassId", "x"}}, "还没有班主任班级。请先在班主任里新建班级。"},
      {Json{{"classes", Json::array()}}, "还没有班主任班级。请先在班主任里新建班级。"},
      {Json{{"classes", Json::object()}}, "还没有班主任班级。请先在班主任里新建班级。"},
      {Json("stored text"), "还没有班主任班级。请先在班主任里新建班级。"},
      {Json{{"activeClassId", "b"},
            {"classes", Json::array({homeroom_class("a", "2026-01-01"), homeroom_class("b", "2026-02-01")})}},
       "没有可用的班级。"},
      {Json{{"classes", Json::array({"not a class", 5})}}, "没有可用的班级。"},
      // The named class is archived: the first usable class instead.
      {Json{{"activeClassId", "a"}, {"classes", Json::array({homeroom_class("a", "2026-01-01"), homeroom_class("b")})}},
       "b"},
      {Json{{"activeClassId", "c"}, {"classes", Json::array({homeroom_class("b"), homeroom_class("c", "")})}}, "c"},
      {Json{{"activeClassId", "z"}, {"classes", Json::array({homeroom_class("b", 7), homeroom_class("c")})}}, "b"},
      {Json{{"activeClassId", 5}, {"classes", Json::array({homeroom_class("b"), homeroom_class("c")})}}, "b"},
      {Json{{"activeClassId", " c"}, {"classes", Json::array({homeroom_class("b"), homeroom_class("c")})}}, "b"},
  };
  for (const Case& c : cases) {
    Json snapshot{{"today", kToday}};
    if (!c.homeroom.is_null()) snapshot["homeroom"] = c.homeroom;
    auto found = find_active_class(snapshot);
    if (found) {
      // found refers to the class inside the snapshot, hence the double dereference to read its
      // id.
      EXPECT_EQ((**found)["id"], c.chosen_or_refusal) << c.homeroom.dump();
    } else {
      EXPECT_EQ(found.error(), c.chosen_or_refusal) << c.homeroom.dump();
    }
  }
}

TEST(ClassScheduleTool, GetAnswersTheActiveClassTimetable) {
  Json snapshot = snapshot_with(Json::array({homeroom_class("class-a")}));
  // An empty action, the padded get and its aliases list and query all read. A missing
  // classSchedule answers null instead of refusing, while a differently cased action is refused.
  for (const char* action : {"", " get ", "list", "query"}) {
    PlatformToolOutcome outcome = ok(call("platform_class_schedule", snapshot, {{"action", action}}));
    EXPECT_EQ(outcome.result, (Json{{"ok", true}, {"schedule", first_class(snapshot)["classSchedule"]}}));
    EXPECT_TRUE(outcome.mutations.empty());
  }
  first_class(snapshot).erase("classSchedule");
  EXPECT_EQ(ok(call("platform_class_schedule", snapshot, Json::object())).result,
            (Json{{"ok", true}, {"schedule", nullptr}}));
  EXPECT_EQ(refusal(call("platform_class_schedule", snapshot, {{"action", "Get"}})), "不支持的班级课表操作。");
}

TEST(ClassScheduleTool, SetCellWritesTheWeekdayCellOfThePeriod) {
  Json snapshot = snapshot_with(Json::array({homeroom_class("class-a")}));
  first_class(snapshot)["classSchedule"]["classes"][2] = Json::array({"语文", "数学", "英语"});
  PlatformToolOutcome outcome =
      ok(call("platform_class_schedule", snapshot, {{"action", "set_cell"}, {"day", " 1 "}, {"period", "3"}, {"course", " 美术 "}}));
  EXPECT_EQ(outcome.result, (Json{{"ok", true}, {"action", "set_cell"}, {"day", "周二"}, {"period", 3}, {"course", "美术"}}));
  EXPECT_FALSE(outcome.needs_confirmation);
  // The three-cell row is padded to five cells. The class updatedAt stays unchanged, unlike the
  // funds add.
  EXPECT_EQ(first_class(snapshot)["classSchedule"]["classes"][2], Json::array({"语文", "美术", "英语", "", ""}));
  EXPECT_EQ(first_class(snapshot)["updatedAt"], "2026-01-01T00:00:00");
  ASSERT_EQ(outcome.mutations.size(), 1u);
  EXPECT_EQ(outcome.mutations[0], (Json{{"kind", "saveHomeroom"}, {"state", snapshot["homeroom"]}}));

  // set is an alias, and day may be written in another Chinese weekday form. Period 8 lands on row
  // 7, column 4, and other schedule fields are kept.
  ok(call("platform_class_schedule", snapshot, {{"action", "set"}, {"day", "礼拜五"}, {"period", 8}, {"course", "班会"}}));
  EXPECT_EQ(first_class(snapshot)["classSchedule"]["classes"][7][4], "班会");
  EXPECT_EQ(first_class(snapshot)["classSchedule"]["lunchStart"], "11:45");
}

TEST(ClassScheduleTool, RefusalsChangeNothing) {
  struct Case {
    Json arguments;
    const char* message;
  };
  // Weekend names get their own message, while unknown names, "5", a numeric day and a missing day
  // are all invalid. Periods outside the row count are out of range. Text such as "第3节",
  // fractions, "-" and a missing period fail the integer check. A course made of a full-width
  // space counts as empty.
  const Case cases[] = {
      {{{"action", "set_cell"}, {"day", "周一"}, {"period", 1}, {"course", "　"}}, "课程内容不能为空。"},
      {{{"action", "set_cell"}, {"day", "周日"}, {"period", 1}, {"course", "语文"}}, "班级课表只有周一至周五。"},
      {{{"action", "set_cell"}, {"day", "星期六"}, {"period", 1}, {"course", "语文"}}, "班级课表只有周一至周五。"},
      {{{"action", "set_cell"}, {"day", "星期天"}, {"period", 1}, {"course", "语文"}}, "星期无效，请使用周一至周五。"},
      {{{"action", "set_cell"}, {"day", "5"}, {"period", 1}, {"course", "语文"}}, "星期无效，请使用周一至周五。"},
      {{{"action", "set_cell"}, {"day", 1}, {"period", 1}, {"course", "语文"}}, "星期无效，请使用周一至周五。"},
      {{{"action", "clear_cell"}, {"period", 1}}, "星期无效，请使用周一至周五。"},
      {{{"action", "set_cell"}, {"day", "周一"}, {"period", 9}, {"course", "语文"}}, "节次超出范围，当前班级课表共有 8 节。"},
      {{{"action", "set_cell"}, {"day", "周一"}, {"period", 0}, {"course", "语文"}}, "节次超出范围，当前班级课表共有 8 节。"},
      {{{"action", "clear_cell"}, {"day", "周一"}, {"period", "-2"}}, "节次超出范围，当前班级课表共有 8 节。"},
      {{{"action", "set_cell"}, {"day", "周一"}, {"period", "第3节"}, {"course", "语文"}}, "节次必须是从 1 开始的正整数。"},
      {{{"action", "set_cell"}, {"day", "周一"}, {"period", 3.5}, {"course", "语文"}}, "节次必须是从 1 开始的正整数。"},
      {{{"action", "set_cell"}, {"day", "周一"}, {"course", "语文"}}, "节次必须是从 1 开始的正整数。"},
      {{{"action", "set_cell"}, {"day", "周一"}, {"period", "-"}, {"course", "语文"}}, "节次必须是从 1 开始的正整数。"},
  };
  for (const Case& c : cases) {
    Json snapshot = snapshot_with(Json::array({homeroom_class("class-a")}));
    const Json before = snapshot;
    EXPECT_EQ(refusal(call("platform_class_schedule", snapshot, c.arguments)), c.message) << c.arguments.dump();
    EXPECT_EQ(snapshot, before) << c.arguments.dump();
  }

  Json snapshot = snapshot_with(Json::array({homeroom_class("class-a")}));
  first_class(snapshot).erase("classSchedule");
  // Both actions refuse when the class has no classSchedule. The extra course argument makes no
  // difference to clear_cell.
  for (const char* action : {"set_cell", "clear_cell"}) {
    EXPECT_EQ(refusal(call("platform_class_schedule", snapshot,
                           {{"action", action}, {"day", "周一"}, {"period", 1}, {"course", "语文"}})),
              "当前班级没有课表。");
  }
  // A timetable without rows has no period at all.
  first_class(snapshot)["classSchedule"] = Json{{"schemaVersion", 1}};
  EXPECT_EQ(refusal(call("platform_class_schedule", snapshot,
                         {{"action", "set_cell"}, {"day", "周一"}, {"period", 1}, {"course", "语文"}})),
            "节次超出范围，当前班级课表共有 0 节。");
}

// Clearing reports the previous value, and a value that is not a string is reported as an empty
// string. A cell past a short row's end is reported empty and the row is not padded. A row that is
// not an array is left alone. Every clear asks for confirmation, even when the cell was already
// empty.
TEST(ClassScheduleTool, ClearCellNeedsConfirmation) {
  Json snapshot = snapshot_with(Json::array({homeroom_class("class-a")}));
  Json& grid = first_class(snapshot)["classSchedule"]["classes"];
  grid[0] = Json::array({"语文", 3});
  grid[1] = "not a row";
  struct Case {
    const char* day;
    int period;
    const char* previous;
  };
  for (const Case& c : {Case{"周一", 1, "语文"}, Case{"周二", 1, ""}, Case{"周五", 1, ""}, Case{"周一", 2, ""},
                        Case{"周三", 3, ""}}) {
    PlatformToolOutcome outcome =
        ok(call("platform_class_schedule", snapshot, {{"action", "clear"}, {"day", c.day}, {"period", c.period}}));
    EXPECT_EQ(outcome.result, (Json{{"ok", true}, {"action", "clear_cell"}, {"previous", c.previous}}));
    EXPECT_TRUE(outcome.needs_confirmation);
    EXPECT_EQ(outcome.mutations[0]["state"], snapshot["homeroom"]);
  }
  EXPECT_EQ(first_class(snapshot)["classSchedule"]["classes"][0], Json::array({"", ""}));
  EXPECT_EQ(first_class(snapshot)["classSchedule"]["classes"][1], "not a row");
}

// The padded 收入 maps to income and 12.345 rounds to 12.35. Only the date part before T is kept,
// and the note is trimmed. The id is fund- followed by a version 4 UUID, the timestamps are local
// times without a zone, and the class updatedAt is refreshed.
TEST(FundsTool, AddBuildsTheEntryAndTouchesTheClass) {
  Json snapshot = snapshot_with(Json::array({homeroom_class("class-a")}));
  PlatformToolOutcome outcome = ok(call("platform_funds", snapshot,
                                        {{"action", "add"},
                                         {"direction", " 收入 "},
                                         {"amount", 12.345},
                                         {"date", "2026-05-08T09:00"},
                                         {"note", " 卖废品 "}}));
  const Json entry = outcome.result["transaction"];
  EXPECT_EQ(outcome.result["action"], "add");
  EXPECT_FALSE(outcome.needs_confirmation);
  EXPECT_TRUE(std::regex_match(entry["id"].get<std::string>(),
                               std::regex("fund-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(entry["schemaVersion"], 1);
  EXPECT_EQ(entry["date"], "2026-05-08");
  EXPECT_EQ(entry["direction"], "income");
  EXPECT_EQ(entry["amount"], 12.35);
  EXPECT_EQ(entry["note"], "卖废品");
  EXPECT_TRUE(entry["deletedAt"].is_null());
  const std::regex local_time("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}");
  EXPECT_TRUE(std::regex_match(entry["createdAt"].get<std::string>(), local_time));
  EXPECT_TRUE(std::regex_match(entry["updatedAt"].get<std::string>(), local_time));
  EXPECT_EQ(first_class(snapshot)["classFundTransactions"], Json::array({entry}));
  EXPECT_NE(first_class(snapshot)["updatedAt"], "2026-01-01T00:00:00");
  EXPECT_TRUE(std::regex_match(first_class(snapshot)["updatedAt"].get<std::string>(), local_time));
  EXPECT_EQ(outcome.mutations[0], (Json{{"kind", "saveHomeroom"}, {"state", snapshot["homeroom"]}}));
}

TEST(FundsTool, AddArgumentRules) {
  struct Case {
    Json arguments;
    const char* direction;  // or the refusal
    double amount;
    const char* date;
  };
  // in, out and the Chinese and English words are accepted, but a differently cased word is
  // refused. The amount must be a number above zero after rounding, so 0.005 becomes 0.01 and "50"
  // is refused. Malformed dates fall back to today, while a padded date is trimmed.
  const Case cases[] = {
      {{{"direction", "in"}, {"amount", 0.005}}, "income", 0.01, kToday},
      {{{"direction", "out"}, {"amount", 30.5}, {"date", "2026-5-8"}}, "expense", 30.5, kToday},
      {{{"direction", "支出"}, {"amount", 7}, {"date", "  2026-05-08  "}}, "expense", 7, "2026-05-08"},
      {{{"direction", "expense"}, {"amount", 1}, {"date", "2026年5月8日"}}, "expense", 1, kToday},
      {{{"direction", "Income"}, {"amount", 5}}, "班费方向请写「收入」或「支出」。", 0, ""},
      {{{"amount", 5}}, "班费方向请写「收入」或「支出」。", 0, ""},
      {{{"direction", "收入"}, {"amount", 0}}, "班费金额必须大于 0。", 0, ""},
      {{{"direction", "收入"}, {"amount", -5}}, "班费金额必须大于 0。", 0, ""},
      {{{"direction", "收入"}, {"amount", "50"}}, "班费金额必须大于 0。", 0, ""},
      {{{"direction", "收入"}}, "班费金额必须大于 0。", 0, ""},
  };
  for (const Case& c : cases) {
    Json snapshot = snapshot_with(Json::array({homeroom_class("class-a")}));
    const Json before = snapshot;
    Json arguments = c.arguments;
    // create is used here as an alias for add in every case.
    arguments["action"] = "create";
    auto answer = call("platform_funds", snapshot, arguments);
    if (!answer) {
      // For refusal cases the direction field holds the expected message.
      EXPECT_EQ(answer.error(), c.direction) << c.arguments.dump();
      EXPECT_EQ(snapshot, before) << c.arguments.dump();
      continue;
    }
    const Json& entry = answer->result["transaction"];
    EXPECT_EQ(entry["direction"], c.direction) << c.arguments.dump();
    EXPECT_EQ(entry["amount"].get<double>(), c.amount) << c.arguments.dump();
    EXPECT_EQ(entry["date"], c.date) << c.arguments.dump();
  }
  // Without a usable class nothing is added.
  Json none{{"homeroom", Json{{"classes", Json::array()}}}};
  EXPECT_EQ(refusal(call("platform_funds", none, {{"action", "add"}, {"direction", "in"}, {"amount", 5}})),
            "还没有班主任班级。请先在班主任里新建班级。");
}

// Balance: f1 gives 100 and f2 gives −30.5, so the total is 69.5. The deleted f3, the unknown
// direction in f4 and the text amount in f5 each add nothing, yet all five entries are listed.
TEST(FundsTool, ListBalanceCountsLiveEntriesAndShowsAll) {
  Json snapshot = snapshot_with(Json::array({homeroom_class("class-a")}));
  first_class(snapshot)["classFundTransactions"] = Json::parse(R"([
    {"id":"f1","direction":"income","amount":100,"deletedAt":null},
    {"id":"f2","direction":"expense","amount":30.5},
    {"id":"f3","direction":"income","amount":50,"deletedAt":"2026-03-01T00:00:00"},
    {"id":"f4","direction":"gift","amount":9},
    {"id":"f5","direction":"income","amount":"8"}])");
  PlatformToolOutcome outcome = ok(call("platform_funds", snapshot, Json::object()));
  EXPECT_EQ(outcome.result["balance"].get<double>(), 69.5);
  EXPECT_EQ(outcome.result["transactions"], first_class(snapshot)["classFundTransactions"]);
  EXPECT_TRUE(outcome.mutations.empty());

  first_class(snapshot).erase("classFundTransactions");
  outcome = ok(call("platform_funds", snapshot, {{"action", "query"}}));
  EXPECT_EQ(outcome.result, (Json{{"ok", true}, {"balance", 0.0}, {"transactions", Json::array()}}));
  // Adding the cents of many entries stays on whole cents.
  for (int i = 0; i < 3; ++i) {
    ok(call("platform_funds", snapshot, {{"action", "add"}, {"direction", "in"}, {"amount", 0.1}}));
  }
  EXPECT_EQ(ok(call("platform_funds", snapshot, {{"action", "list"}})).result["balance"].get<double>(), 0.3);
  EXPECT_EQ(refusal(call("platform_funds", snapshot, {{"action", "edit"}})), "不支持的班费操作。");
}

// Every entry with the trimmed id is removed, so both f1 entries go. remove is an alias, and a
// blank or unknown id is refused. The class updatedAt is left unchanged.
TEST(FundsTool, DeleteRemovesEveryEntryOfTheIdAndNeedsConfirmation) {
  Json snapshot = snapshot_with(Json::array({homeroom_class("class-a")}));
  first_class(snapshot)["classFundTransactions"] = Json::parse(R"([{"id":"f1"},{"id":"f2"},{"id":"f1"}])");
  EXPECT_EQ(refusal(call("platform_funds", snapshot, {{"action", "delete"}, {"id", "f9"}})), "没有这条班费记录。");
  EXPECT_EQ(refusal(call("platform_funds", snapshot, {{"action", "delete"}, {"id", " "}})), "删除班费需要 id。");
  PlatformToolOutcome outcome = ok(call("platform_funds", snapshot, {{"action", "remove"}, {"id", " f1 "}}));
  EXPECT_EQ(outcome.result, (Json{{"ok", true}, {"action", "delete"}, {"id", "f1"}}));
  EXPECT_TRUE(outcome.needs_confirmation);
  EXPECT_EQ(first_class(snapshot)["classFundTransactions"], Json::parse(R"([{"id":"f2"}])"));
  EXPECT_EQ(first_class(snapshot)["updatedAt"], "2026-01-01T00:00:00");
  EXPECT_EQ(outcome.mutations[0]["state"], snapshot["homeroom"]);

  // A transactions field that is not an array gets its own refusal, distinct from an unknown id.
  first_class(snapshot)["classFundTransactions"] = "none";
  EXPECT_EQ(refusal(call("platform_funds", snapshot, {{"action", "delete"}, {"id", "f2"}})), "当前班级没有班费记录。");
}

TEST(ClassTools, SharedHelpers) {
  // Halves round away from zero on both signs: 0.005 becomes 0.01 and −0.005 becomes −0.01.
  EXPECT_EQ(round_to_cents(12.345), 12.35);
  EXPECT_EQ(round_to_cents(0.005), 0.01);
  EXPECT_EQ(round_to_cents(-0.005), -0.01);
  EXPECT_EQ(signed_fund_amount(Json::parse(R"({"direction":"expense","amount":4})")), -4.0);
  // Any deletedAt that is not null, even an empty string, makes the entry count as zero. An entry
  // that is not an object also counts as zero.
  EXPECT_EQ(signed_fund_amount(Json::parse(R"({"direction":"expense","amount":4,"deletedAt":""})")), 0.0);
  EXPECT_EQ(signed_fund_amount(Json("x")), 0.0);
  const std::vector<PlatformMutation> empty_state{Json{{"kind", "saveHomeroom"}, {"state", Json::object()}}};
  // The helper wraps the given homeroom state in a one-element saveHomeroom mutation list.
  EXPECT_EQ(homeroom_save_mutation(Json::object()), empty_state);
}

}  // namespace
}  // namespace qv::copilot
