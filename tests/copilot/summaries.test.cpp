/*
 * Tests the summaries built from homeroom and grade documents. homeroom_summary keeps unarchived
 * classes, a few student fields, the timetable grid and the active flag. class_summary adds a fund
 * balance and the newest fund entries. grades_summary keeps exams with class labels and head
 * counts but drops the scores. student_name_entry picks an id and name pair for a chosen set of
 * ids. Documents of odd shapes give empty lists or null fields instead of failing.
 */
#include <gtest/gtest.h>

#include <string>

#include "copilot/summaries.hpp"
#include "core/json.hpp"

namespace qv::copilot {
namespace {

// A null deleted value marks a live transaction, and any other value is copied into "deletedAt".
Json fund(int n, const char* direction, double amount, Json deleted = nullptr) {
  return Json{{"schemaVersion", 1}, {"id", "fund-" + std::to_string(n)}, {"date", "2026-05-08"},
              {"direction", direction}, {"amount", amount}, {"note", ""}, {"deletedAt", std::move(deleted)}};
}

// c1 has archivedAt "" and c2 has null, so both are kept. c3 has a timestamp and is left out.
// Student contact, id number, note, tags and height are dropped.
TEST(HomeroomSummary, ClassesStudentsTimetableAndFunds) {
  const Json homeroom = Json::parse(R"({"schemaVersion":1,"activeClassId":"c2","recentArtifacts":[1],"classes":[
    {"id":"c1","grade":"初一","className":"（1）班","archivedAt":"",
     "students":[{"id":"s1","name":"张三","studentNumber":"01","gender":"male","parentContact":"139",
                  "idNumber":"110","note":"过敏","tags":["班长"],"height":160}],
     "classSchedule":{"schemaVersion":1,"classes":[["语文","数学","","",""]],"lunchStart":"11:45"},
     "seating":{"rows":6}},
    {"id":"c2","grade":"初一","className":"（2）班","archivedAt":null,"students":[{"name":"李四"}]},
    {"id":"c3","grade":"初一","className":"（3）班","archivedAt":"2026-02-01T00:00:00"}]})");
  const Json summary = homeroom_summary(homeroom);
  const Json expected = Json::parse(R"({"activeClassId":"c2","classes":[
    {"className":"（1）班","fundBalance":0.0,"grade":"初一","id":"c1","isActive":false,"recentFunds":[],
     "schedule":[["语文","数学","","",""]],
     "students":[{"gender":"male","id":"s1","name":"张三","studentNumber":"01"}]},
    {"className":"（2）班","fundBalance":0.0,"grade":"初一","id":"c2","isActive":true,"recentFunds":[],
     "schedule":null,
     "students":[{"gender":null,"id":null,"name":"李四","studentNumber":null}]}]})");
  // The schedule is the timetable's "classes" grid only, and absent fields appear as null.
  EXPECT_EQ(summary, expected);
  // Written with the keys of every object in byte order.
  EXPECT_EQ(json::free_text(summary["classes"][1]),
            R"({"className":"（2）班","fundBalance":0.0,"grade":"初一","id":"c2","isActive":true,"recentFunds":[],)"
            R"("schedule":null,"students":[{"gender":null,"id":null,"name":"李四","studentNumber":null}]})");
}

// With no activeClassId the view shows "". A class whose id is "" then matches it and is marked
// active, while "c1" is not.
TEST(HomeroomSummary, ActiveIdAndOddShapes) {
  // No active id: the view says "" and no class with an id is active.
  Json summary = homeroom_summary(Json::parse(R"({"classes":[{"id":"c1"},{"id":""}]})"));
  EXPECT_EQ(summary["activeClassId"], "");
  EXPECT_EQ(summary["classes"][0]["isActive"], false);
  EXPECT_EQ(summary["classes"][1]["isActive"], true);
  EXPECT_EQ(summary["classes"][0]["students"], Json::array());
  EXPECT_EQ(summary["classes"][0]["schedule"], nullptr);
  EXPECT_EQ(summary["classes"][0]["grade"], nullptr);

  // A null, array or string document, or "classes" as an object, all give the empty view. A
  // numeric activeClassId becomes "".
  for (const char* odd : {"null", "[]", "\"text\"", R"({"activeClassId":5,"classes":{}})"}) {
    EXPECT_EQ(homeroom_summary(Json::parse(odd)), (Json{{"activeClassId", ""}, {"classes", Json::array()}})) << odd;
  }
  // A class of another kind is summarised with nulls; a timetable without "classes" gives null.
  summary = homeroom_summary(Json::parse(R"({"classes":[7,{"id":"c","classSchedule":{"periods":[]},"students":"x"}]})"));
  ASSERT_EQ(summary["classes"].size(), 2u);
  EXPECT_EQ(summary["classes"][0]["id"], nullptr);
  EXPECT_EQ(summary["classes"][1]["schedule"], nullptr);
  EXPECT_EQ(summary["classes"][1]["students"], Json::array());
}

// The balance is 100 − 30.5 = 69.5. The deleted income of 50 is left out of the balance but still
// appears in recentFunds. The entries share a date and are listed in reverse array order.
TEST(HomeroomSummary, FundBalanceAndTheLatestTwelveEntries) {
  Json klass{{"id", "c1"}, {"classFundTransactions", Json::array({fund(1, "income", 100), fund(2, "expense", 30.5),
                                                                    fund(3, "income", 50, "2026-05-09T10:00:00")})}};
  std::optional<Json> summary = class_summary(klass, "c1");
  ASSERT_TRUE(summary);
  EXPECT_EQ((*summary)["fundBalance"].get<double>(), 69.5);
  EXPECT_EQ((*summary)["recentFunds"], Json::array({fund(3, "income", 50, "2026-05-09T10:00:00"),
                                                    fund(2, "expense", 30.5), fund(1, "income", 100)}));

  Json many = Json::array();
  // Fifteen entries are capped at kRecentFundsLimit: fund-15 down to fund-4, twelve entries. The
  // balance still counts all fifteen.
  for (int i = 1; i <= 15; ++i) many.push_back(fund(i, "income", 0.1));
  klass["classFundTransactions"] = many;
  summary = class_summary(klass, "c1");
  const Json& recent = (*summary)["recentFunds"];
  ASSERT_EQ(recent.size(), kRecentFundsLimit);
  EXPECT_EQ(recent.front()["id"], "fund-15");
  EXPECT_EQ(recent.back()["id"], "fund-4");
  EXPECT_EQ((*summary)["fundBalance"].get<double>(), 1.5);

  // Only a text archivedAt that is non-empty counts as archived. A numeric one does not, so that
  // class is summarised.
  EXPECT_FALSE(class_summary(Json{{"archivedAt", "x"}}, ""));
  EXPECT_TRUE(class_summary(Json{{"archivedAt", 1}}, ""));
}

// studentCount counts row entries, including an empty object, so g1 has 2 and g2, whose rows are
// not an array, has 0. ids, fullScore, passLineRatio and studentNotes are dropped.
TEST(GradesSummary, ExamsWithClassesAndHeadCountsButNoScores) {
  const Json book = Json::parse(R"({"schemaVersion":3,"studentNotes":[{"id":"n"}],"exams":[
    {"id":"exam-1","title":"期中考试","examKind":"期中","examDate":"2026-04-20","subjects":["语文","数学"],
     "fullScore":120,"passLineRatio":0.6,"classes":[
       {"id":"g1","classLabel":"初一（1）班","rows":[{"studentName":"张三","bySubject":{"语文":{"score":90}}},{}]},
       {"id":"g2","classLabel":"初一（2）班","rows":"none"}]},
    {"examKind":"平时"}]})");
  const Json expected = Json::parse(R"({"exams":[
    {"classes":[{"classLabel":"初一（1）班","studentCount":2},{"classLabel":"初一（2）班","studentCount":0}],
     "examDate":"2026-04-20","examKind":"期中","subjects":["语文","数学"],"title":"期中考试"},
    {"classes":[],"examDate":null,"examKind":"平时","subjects":null,"title":null}]})");
  const Json summary = grades_summary(book);
  EXPECT_EQ(summary, expected);
  EXPECT_TRUE(summary["exams"][0]["classes"][0]["studentCount"].is_number_integer());
  // No "score" key reaches the summary, so per-student marks are not exposed.
  EXPECT_EQ(summary.dump().find("score\""), std::string::npos);

  for (const char* odd : {"null", "{}", R"({"exams":{}})", "[1]"}) {
    EXPECT_EQ(grades_summary(Json::parse(odd)), (Json{{"exams", Json::array()}})) << odd;
  }
}

// An entry is given only for an object whose string id is among the chosen ids and whose name is
// text.
TEST(StudentNameEntry, ChosenIdsWithATextName) {
  const std::vector<std::string> ids{"a", "b"};
  auto entry = student_name_entry(ids, Json{{"id", "a"}, {"name", "张三"}});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->first, "a");
  EXPECT_EQ(entry->second, "张三");
  EXPECT_FALSE(student_name_entry(ids, Json{{"id", "c"}, {"name", "张三"}}));
  EXPECT_FALSE(student_name_entry(ids, Json{{"id", "a"}, {"name", 3}}));
  EXPECT_FALSE(student_name_entry(ids, Json{{"name", "张三"}}));
  EXPECT_FALSE(student_name_entry(ids, Json("a")));
}

}  // namespace
}  // namespace qv::copilot
