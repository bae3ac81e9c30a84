/*
 * Exercises the platform_schedule tool through dispatch_platform_tool. The tool reads and edits a
 * JSON snapshot in place: it answers the timetable, writes and clears grid cells, and adds, lists
 * and deletes work records. The helpers build a timetable of identical periods with an all-empty
 * five-column grid, wrap it in a snapshot that also holds today and an empty work-record document,
 * and call the tool with kToday. Each test checks three things: the answer (an outcome through ok,
 * or a refusal text through refusal), the snapshot after the call, and the mutations, which carry
 * the whole saved document.
 */
#include <gtest/gtest.h>

#include <string>

#include "copilot/platform_tools.hpp"
#include "copilot/support/tool_answers.hpp"

namespace qv::copilot {
namespace {

using testing::ok;
using testing::refusal;

// Used both as the snapshot's "today" and as the tool's today argument. A work record added
// without a date takes this value.
constexpr const char* kToday = "2026-09-01";

// A timetable of `periods` periods with an empty grid of five days.
Json timetable(int periods, bool saturday = false, bool sunday = false) {
  Json grid = Json::array();
  Json list = Json::array();
  for (int i = 0; i < periods; ++i) {
    list.push_back(Json{{"start", "08:00"}, {"end", "08:45"}});
    // Rows stay five cells wide even when a weekend flag is set. The tool widens rows to the shown
    // days before an edit, which the weekend test relies on.
    grid.push_back(Json::array({"", "", "", "", ""}));
  }
  return Json{{"schemaVersion", 1}, {"periods", list}, {"classes", grid}, {"showSaturday", saturday},
              {"showSunday", sunday}};
}

Json snapshot_with(Json schedule) {
  return Json{{"today", kToday}, {"schedule", std::move(schedule)},
              {"workRecords", Json{{"schemaVersion", 1}, {"records", Json::array()}}}};
}

// The snapshot is passed by non-const reference because the tool writes its edits straight into
// it.
PlatformToolAnswer call(Json& snapshot, Json arguments) {
  return dispatch_platform_tool("platform_schedule", arguments, snapshot, kToday);
}

// A missing, empty or non-string action reads, and so do "get", "list" and "query". The answer
// echoes the schedule and today, with no mutations.
TEST(ScheduleTool, ReadActionsAnswerTheTimetableAndToday) {
  Json snapshot = snapshot_with(timetable(2));
  for (const Json& arguments : {Json::object(), Json{{"action", ""}}, Json{{"action", 7}}, Json{{"action", "get"}},
                                Json{{"action", "list"}}, Json{{"action", "query"}}}) {
    PlatformToolOutcome outcome = ok(call(snapshot, arguments));
    EXPECT_EQ(outcome.result, (Json{{"ok", true}, {"schedule", timetable(2)}, {"today", kToday}})) << arguments.dump();
    EXPECT_TRUE(outcome.mutations.empty());
  }
  // Action names match exactly and case-sensitively, so "GET" and " get" are refused along with
  // unknown names.
  for (const char* action : {"GET", " get", "set_cell", "remove"}) {
    EXPECT_EQ(refusal(call(snapshot, {{"action", action}})), "不支持的课表操作。") << action;
  }
}

// With no "schedule" in the snapshot, every action is refused with the same text. This includes
// work-record actions and unknown names, so the schedule check comes before the action is chosen.
TEST(ScheduleTool, EveryActionNeedsTheTimetable) {
  Json snapshot{{"today", kToday}, {"workRecords", Json{{"records", Json::array()}}}};
  for (const char* action : {"", "get", "set_class", "list_work_records", "add_work_record", "delete_work", "nope"}) {
    EXPECT_EQ(refusal(call(snapshot, {{"action", action}})), "课表数据缺失") << action;
  }
}

// Day "周三" is the third column (index 2) and period 2 is row index 1. A write needs no
// confirmation.
TEST(ScheduleTool, SetClassWritesTheCellAndRecordsTheWholeTimetable) {
  Json snapshot = snapshot_with(timetable(9));
  PlatformToolOutcome outcome =
      ok(call(snapshot, {{"action", "set_class"}, {"day", "周三"}, {"period", 2}, {"course", "初二（1）班"}}));
  EXPECT_EQ(outcome.result,
            (Json{{"ok", true}, {"action", "set_class"}, {"day", "周三"}, {"period", 2}, {"course", "初二（1）班"}}));
  EXPECT_FALSE(outcome.needs_confirmation);
  EXPECT_EQ(snapshot["schedule"]["classes"][1][2], "初二（1）班");
  ASSERT_EQ(outcome.mutations.size(), 1u);
  // The single saveSchedule mutation holds the full timetable after the edit, not just the changed
  // cell.
  EXPECT_EQ(outcome.mutations[0], (Json{{"kind", "saveSchedule"}, {"schedule", snapshot["schedule"]}}));
}

// The cases show which text reaches the cell. A course that itself looks like a class wins,
// trimmed, even over a className. Otherwise a class-looking className wins. Otherwise the
// class-looking part after "·", " / ", "、" or a space is used. A className with no class look,
// such as "第二组", is ignored, and "社团活动·初一" is kept whole.
TEST(ScheduleTool, CellTextIsTheClassNotTheSubject) {
  struct Case {
    Json arguments;
    const char* written;
  };
  const Case cases[] = {
      {{{"course", "语文"}, {"className", "初一（3）班"}}, "初一（3）班"},
      {{{"className", " 初一（3）班 "}}, "初一（3）班"},
      {{{"course", "数学·初一（3）班"}}, "初一（3）班"},
      {{{"course", "英语 / 高二3班"}}, "高二3班"},
      {{{"course", "道德与法治、七年级2班"}}, "七年级2班"},
      {{{"course", "信息科技 7-2"}}, "7-2"},
      {{{"course", "数学"}}, "数学"},
      {{{"course", "数学"}, {"className", "第二组"}}, "数学"},
      {{{"course", "社团活动·初一"}}, "社团活动·初一"},
      {{{"course", "  初一（3）班  "}, {"className", "初二（1）班"}}, "初一（3）班"},
  };
  for (const Case& c : cases) {
    Json snapshot = snapshot_with(timetable(3));
    Json arguments = c.arguments;
    // "set" is accepted as an alias of set_class.
    arguments["action"] = "set";
    arguments["day"] = "周一";
    arguments["period"] = 1;
    PlatformToolOutcome outcome = ok(call(snapshot, arguments));
    EXPECT_EQ(outcome.result["course"], c.written) << c.arguments.dump();
    EXPECT_EQ(snapshot["schedule"]["classes"][0][0], c.written) << c.arguments.dump();
  }
  // A course that is blank after trimming is refused.
  Json snapshot = snapshot_with(timetable(3));
  EXPECT_EQ(refusal(call(snapshot, {{"action", "set_class"}, {"day", "周一"}, {"period", 1}, {"course", "  "}})),
            "课程名不能为空。");
}

// Day strings of digits are zero-based, so "0" is Monday, "1" is Tuesday and "7" is invalid. A
// JSON number day is invalid. English names match after trimming, ignore case and allow
// abbreviations such as "Tues". Period strings with a "+" sign are read, but " 3" with a leading
// space is not. Period 0, negatives and 10 get the range text naming 9 periods. Floats, including
// 2.0, null, "+" and values too large to read get the integer text.
TEST(ScheduleTool, DaysAndPeriods) {
  struct Case {
    Json day;
    Json period;
    const char* answer;  // the refusal, or the day name written
  };
  const Case cases[] = {
      {"1", 1, "周二"},
      {"  FriDAY ", 1, "周五"},
      {"星期四", "3", "周四"},
      {"礼拜一", "+2", "周一"},
      {"Tues", 9, "周二"},
      {"0", 1, "周一"},
      {3, 1, "星期无效，请使用周一至周日。"},
      {"7", 1, "星期无效，请使用周一至周日。"},
      {nullptr, 1, "星期无效，请使用周一至周日。"},
      {"周六", 1, "当前课表未开启该周末列，请先在课表中显示周六/周日。"},
      {"周日", 1, "当前课表未开启该周末列，请先在课表中显示周六/周日。"},
      {"周一", 0, "节次超出范围，当前课表共有 9 节。"},
      {"周一", -1, "节次超出范围，当前课表共有 9 节。"},
      {"周一", "-3", "节次超出范围，当前课表共有 9 节。"},
      {"周一", 10, "节次超出范围，当前课表共有 9 节。"},
      {"周一", 2.0, "节次必须是从 1 开始的正整数。"},
      {"周一", 2.5, "节次必须是从 1 开始的正整数。"},
      {"周一", "abc", "节次必须是从 1 开始的正整数。"},
      {"周一", " 3", "节次必须是从 1 开始的正整数。"},
      {"周一", "+", "节次必须是从 1 开始的正整数。"},
      {"周一", "99999999999999999999", "节次必须是从 1 开始的正整数。"},
      {"周一", Json(18446744073709551615ull), "节次必须是从 1 开始的正整数。"},
      {"周一", nullptr, "节次必须是从 1 开始的正整数。"},
  };
  for (const Case& c : cases) {
    Json snapshot = snapshot_with(timetable(9));
    auto answer = call(snapshot, {{"action", "set_class"}, {"day", c.day}, {"period", c.period}, {"course", "初一1班"}});
    const std::string what = c.day.dump() + " " + c.period.dump();
    // A success answers the normalised day name, which is compared with the same answer field.
    if (answer) {
      EXPECT_EQ(answer->result["day"], c.answer) << what;
    } else {
      EXPECT_EQ(answer.error(), c.answer) << what;
      // timetable(9) already has nine five-cell rows, so fitting changes nothing and any
      // difference after a refusal would be a stray write.
      EXPECT_EQ(snapshot["schedule"], timetable(9)) << what;
    }
  }
}

// Columns follow the shown days: Saturday hidden and Sunday shown puts Sunday at index 5. "sat" is
// refused because its column is hidden.
TEST(ScheduleTool, WeekendColumnsFollowTheShownDays) {
  // Saturday hidden, Sunday shown: Sunday is the sixth column.
  Json snapshot = snapshot_with(timetable(1, false, true));
  ok(call(snapshot, {{"action", "set_class"}, {"day", "周日"}, {"period", 1}, {"course", "高一2班"}}));
  EXPECT_EQ(snapshot["schedule"]["classes"][0], Json::array({"", "", "", "", "", "高一2班"}));
  EXPECT_EQ(refusal(call(snapshot, {{"action", "set_class"}, {"day", "sat"}, {"period", 1}, {"course", "高一2班"}})),
            "当前课表未开启该周末列，请先在课表中显示周六/周日。");
  // Both shown: Sunday is the seventh.
  snapshot = snapshot_with(timetable(1, true, true));
  // "星期天" is another name for Sunday. With both weekend days shown, Saturday is index 5 and Sunday
  // index 6.
  ok(call(snapshot, {{"action", "set_class"}, {"day", "星期天"}, {"period", 1}, {"course", "高一2班"}}));
  ok(call(snapshot, {{"action", "set_class"}, {"day", "周六"}, {"period", 1}, {"course", "高一3班"}}));
  EXPECT_EQ(snapshot["schedule"]["classes"][0], Json::array({"", "", "", "", "", "高一3班", "高一2班"}));
}

// Fitting to three periods works row by row. The seven-cell row is cut to five, the non-array row
// becomes five empty cells, ["x"] is padded with "", and the fourth row "extra" is dropped. The
// edit then writes Tuesday period 3, cell [2][1].
TEST(ScheduleTool, GridIsFittedToPeriodsAndShownDaysBeforeAnEdit) {
  Json schedule = timetable(3);
  schedule["classes"] = Json::parse(R"([["a","b","c","d","e","f","g"],"not a row",["x"],["extra"]])");
  Json snapshot = snapshot_with(schedule);
  PlatformToolOutcome outcome =
      ok(call(snapshot, {{"action", "set_class"}, {"day", "周二"}, {"period", 3}, {"course", "初三1班"}}));
  const Json fitted = Json::parse(R"([["a","b","c","d","e"],["","","","",""],["x","初三1班","","",""]])");
  EXPECT_EQ(snapshot["schedule"]["classes"], fitted);
  EXPECT_EQ(outcome.mutations[0]["schedule"]["classes"], fitted);

  // A refusal after the fitting keeps the fitted grid.
  Json short_grid = timetable(2);
  short_grid["classes"] = Json::array();
  snapshot = snapshot_with(short_grid);
  EXPECT_EQ(refusal(call(snapshot, {{"action", "set_class"}, {"day", "周二"}, {"period", 1}, {"course", ""}})),
            "课程名不能为空。");
  EXPECT_EQ(snapshot["schedule"]["classes"], Json::parse(R"([["","","","",""],["","","","",""]])"));
}

// Friday period 1 is cell [0][4]. A clear needs confirmation and reports the text it removed.
TEST(ScheduleTool, ClearClassNeedsConfirmationAndReportsThePreviousText) {
  Json schedule = timetable(2);
  schedule["classes"][0][4] = "初一（2）班";
  schedule["classes"][1][0] = 5;
  Json snapshot = snapshot_with(schedule);
  PlatformToolOutcome outcome = ok(call(snapshot, {{"action", "clear_class"}, {"day", "周五"}, {"period", 1}}));
  EXPECT_EQ(outcome.result, (Json{{"ok", true}, {"action", "clear_class"}, {"previous", "初一（2）班"}}));
  EXPECT_TRUE(outcome.needs_confirmation);
  EXPECT_EQ(snapshot["schedule"]["classes"][0][4], "");
  EXPECT_EQ(outcome.mutations[0], (Json{{"kind", "saveSchedule"}, {"schedule", snapshot["schedule"]}}));

  // The number 5 in [1][0] is not text, so "previous" is "", yet the cell is still set to "". The
  // "clear" alias and the string period "2" are accepted.
  for (const char* day : {"周一", "周二"}) {  // a non-text cell and an empty one
    outcome = ok(call(snapshot, {{"action", "clear"}, {"day", day}, {"period", "2"}}));
    EXPECT_EQ(outcome.result["previous"], "");
    EXPECT_TRUE(outcome.needs_confirmation);
  }
  EXPECT_EQ(snapshot["schedule"]["classes"][1][0], "");
}

// For type "值餐" the stored record has exactly three keys: id, type and date. The given period is
// not kept.
TEST(ScheduleTool, AddWorkRecord) {
  Json snapshot = snapshot_with(timetable(1));
  PlatformToolOutcome outcome = ok(call(snapshot, {{"action", "add_work_record"}, {"type", "值餐"}, {"period", 3}}));
  const Json record = outcome.result["record"];
  EXPECT_EQ(record.size(), 3u) << record.dump();
  EXPECT_EQ(record["type"], "值餐");
  EXPECT_EQ(record["date"], kToday);
  const std::string id = record["id"];
  // The id is "work-" followed by 36 more characters, 41 in all.
  EXPECT_EQ(id.rfind("work-", 0), 0u);
  EXPECT_EQ(id.size(), 41u);
  EXPECT_FALSE(outcome.needs_confirmation);
  EXPECT_EQ(snapshot["workRecords"], (Json{{"schemaVersion", 1}, {"records", Json::array({record})}}));
  EXPECT_EQ(outcome.mutations[0], (Json{{"kind", "saveWorkRecords"}, {"state", snapshot["workRecords"]}}));

  // "add_work" is an alias, and the result reports the canonical "add_work_record". A club record
  // keeps period, className, note and an explicit date, and it is appended after the first record.
  outcome = ok(call(snapshot, {{"action", "add_work"},
                               {"type", "社团"},
                               {"date", "2026-09-03"},
                               {"period", 3},
                               {"className", "初一（3）班"},
                               {"note", "合唱"}}));
  EXPECT_EQ(outcome.result["action"], "add_work_record");
  const Json club = outcome.result["record"];
  EXPECT_EQ(club["period"], 3);
  EXPECT_EQ(club["className"], "初一（3）班");
  EXPECT_EQ(club["note"], "合唱");
  EXPECT_EQ(club["date"], "2026-09-03");
  EXPECT_EQ(snapshot["workRecords"]["records"].size(), 2u);
  EXPECT_EQ(snapshot["workRecords"]["records"][1], club);

  // Without a type the record is a substitute lesson, which needs a period and a class.
  for (const Json& arguments : {Json{{"action", "add_work_record"}, {"period", "3"}, {"className", "初一1班"}},
                                Json{{"action", "add_work_record"}, {"period", 0}, {"className", "初一1班"}},
                                Json{{"action", "add_work_record"}, {"type", "延时服务"}, {"period", 2}},
                                Json{{"action", "add_work_record"}, {"type", "代课"}, {"period", 2.0}, {"className", "x"}}}) {
    EXPECT_EQ(refusal(call(snapshot, arguments)), "代课/延时/社团需要节次 period 和班级 className。") << arguments.dump();
  }
  // With no type the record defaults to "代课", and an empty note is left out of the record.
  outcome = ok(call(snapshot, {{"action", "add_work_record"}, {"period", 1}, {"className", "初一1班"}, {"note", ""}}));
  EXPECT_EQ(outcome.result["record"]["type"], "代课");
  EXPECT_FALSE(outcome.result["record"].contains("note"));
}

TEST(ScheduleTool, WorkRecordDocumentsOfOtherShapes) {
  // No document: the empty one is created; null becomes an object without a list.
  Json snapshot{{"schedule", timetable(1)}};
  ok(call(snapshot, {{"action", "add_work_record"}, {"type", "其他"}}));
  EXPECT_EQ(snapshot["workRecords"]["schemaVersion"], 1);
  EXPECT_EQ(snapshot["workRecords"]["records"].size(), 1u);

  snapshot = Json{{"schedule", timetable(1)}, {"workRecords", nullptr}};
  PlatformToolOutcome outcome = ok(call(snapshot, {{"action", "add_work_record"}, {"type", "其他"}}));
  EXPECT_EQ(outcome.mutations[0]["state"], (Json{{"records", nullptr}}));

  // A document of another kind is kept as it is.
  for (const Json& stored : {Json::array({1, 2}), Json("text"), Json(3)}) {
    snapshot = Json{{"schedule", timetable(1)}, {"workRecords", stored}};
    for (const Json& arguments : {Json{{"action", "add_work_record"}, {"type", "其他"}},
                                  Json{{"action", "delete_work_record"}, {"id", "work-1"}}}) {
      EXPECT_FALSE(call(snapshot, arguments).has_value()) << stored.dump();
      EXPECT_EQ(snapshot["workRecords"], stored);
    }
  }
}

// The list holds two records with the id "work-a" and a non-object entry "x".
TEST(ScheduleTool, ListAndDeleteWorkRecords) {
  Json snapshot = snapshot_with(timetable(1));
  snapshot["workRecords"]["records"] = Json::parse(R"([{"id":"work-a"},{"id":"work-b"},{"id":"work-a"},"x"])");
  PlatformToolOutcome outcome = ok(call(snapshot, {{"action", "list_work"}}));
  // "list_work" answers the whole work-record document under "records", not only its list.
  EXPECT_EQ(outcome.result, (Json{{"ok", true}, {"records", snapshot["workRecords"]}}));

  outcome = ok(call(snapshot, {{"action", "delete_work_record"}, {"id", "work-a"}}));
  EXPECT_EQ(outcome.result, (Json{{"ok", true}, {"action", "delete_work_record"}, {"id", "work-a"}}));
  EXPECT_TRUE(outcome.needs_confirmation);
  // Delete removes every record with a matching id, here both "work-a", and keeps non-object
  // entries.
  EXPECT_EQ(snapshot["workRecords"]["records"], Json::parse(R"([{"id":"work-b"},"x"])"));
  EXPECT_EQ(outcome.mutations[0]["state"], snapshot["workRecords"]);

  // No match still answers ok and holds the unchanged document for confirmation.
  const Json before = snapshot["workRecords"];
  outcome = ok(call(snapshot, {{"action", "delete_work"}, {"id", "work-z"}}));
  EXPECT_TRUE(outcome.needs_confirmation);
  EXPECT_EQ(outcome.mutations[0]["state"], before);

  // A non-string id is refused.
  EXPECT_EQ(refusal(call(snapshot, {{"action", "delete_work_record"}, {"id", 5}})), "删除工作记录需要 id。");

  Json bare{{"schedule", timetable(1)}};
  // Listing without a stored document answers {"records": []} with no schemaVersion, unlike add,
  // which creates one with schemaVersion 1.
  EXPECT_EQ(ok(call(bare, {{"action", "list_work_records"}})).result,
            (Json{{"ok", true}, {"records", Json{{"records", Json::array()}}}}));
}

}  // namespace
}  // namespace qv::copilot
