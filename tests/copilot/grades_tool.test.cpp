/*
 * Drives the platform_grades tool against an in-memory snapshot with a fixed today and a homeroom
 * whose active class is archived. Reading actions (list, query, get) answer without mutations;
 * writing actions (set_score, create_exam, import_rows) change the snapshot's grade book in place
 * and return a saveGrades mutation holding the whole book after the change. Refused calls return a
 * message and leave the snapshot as it was, which several tests check by the absence of a "grades"
 * member. default_class_label is tested on its own, since the writing actions fall back to it when
 * no classLabel is given.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "copilot/class_tools.hpp"
#include "copilot/summaries.hpp"
#include "copilot/support/tool_answers.hpp"

namespace qv::copilot {
namespace {

using testing::ok;
using testing::refusal;

// Passed both as the snapshot's "today" and as the tool's date, and stored as examDate when an
// exam is created without a usable date.
constexpr const char* kToday = "2026-09-01";

// The active class is class-b, which is archived; its grade and className joined give 初二（3）班, the
// label the writing actions default to.
Json homeroom() {
  return Json::parse(R"({"activeClassId":"class-b","classes":[
    {"id":"class-a","grade":"初一","className":"（1）班"},
    {"id":"class-b","grade":"初二","className":"（3）班","archivedAt":"2026-01-01T00:00:00"}]})");
}

// A grade book with one exam of one class, one student and one score.
Json grade_book() {
  // schemaVersion 3 and the extra lists (recent labels, subjects, studentNotes) let the tests
  // check that writes keep the book's other parts.
  return Json::parse(R"({"schemaVersion":3,"recentClassLabels":["初一（1）班"],"recentSubjects":["语文"],
    "studentNotes":[{"id":"n1"}],"exams":[
    {"id":"exam-1","title":"期中考试","examKind":"期中","examDate":"2026-04-20","subjects":["语文"],"fullScore":120,
     "fullScores":{},"passLineRatio":0.6,"excellentLineRatio":0.9,"createdAt":"x","updatedAt":"x","classes":[
       {"id":"gclass-1","classLabel":"初一（1）班","manualRank":2,"rows":[
         {"id":"grow-1","studentName":"张三","studentNumber":"01","note":"",
          "bySubject":{"语文":{"score":90,"status":"scored","note":"作文偏题"}},"totalScore":90}]}]}]})");
}

// A null grade book leaves the "grades" key out entirely, like a workspace that never had one.
Json snapshot_with(Json grades) {
  Json snapshot{{"today", kToday}, {"homeroom", homeroom()}};
  if (!grades.is_null()) snapshot["grades"] = std::move(grades);
  return snapshot;
}

// Sends platform_grades with kToday as the date, so it agrees with the snapshot's own "today".
PlatformToolAnswer grades(Json& snapshot, Json arguments) {
  return dispatch_platform_tool("platform_grades", arguments, snapshot, kToday);
}

// Returns a reference into the snapshot, so it is only used once a book exists; changes the tool
// made are visible through it.
Json& exams(Json& snapshot) { return snapshot["grades"]["exams"]; }

// Ids are the prefix, a hyphen, then a lowercase version 4 UUID text, checked by the fixed "4" and
// the [89ab] variant digit.
void expect_id(const Json& value, const char* prefix) {
  EXPECT_TRUE(std::regex_match(value.get<std::string>(),
                               std::regex(std::string(prefix) +
                                          "-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << value;
}

// A missing action, " list" with a leading space, and "query" all answer the same summary that
// grades_summary builds, with no mutations.
TEST(GradesTool, ListAnswersTheSummaryAndGetTheWholeExam) {
  Json snapshot = snapshot_with(grade_book());
  for (const Json& arguments : {Json::object(), Json{{"action", " list"}}, Json{{"action", "query"}}}) {
    PlatformToolOutcome outcome = ok(grades(snapshot, arguments));
    EXPECT_EQ(outcome.result, (Json{{"ok", true}, {"grades", grades_summary(snapshot["grades"])}}));
    EXPECT_TRUE(outcome.mutations.empty());
  }
  // With no grade book, list answers an empty exams array and does not create a "grades" member.
  Json bare{{"today", kToday}};
  EXPECT_EQ(ok(grades(bare, Json::object())).result, (Json{{"ok", true}, {"grades", Json{{"exams", Json::array()}}}}));
  EXPECT_FALSE(bare.contains("grades"));

  // The title is trimmed before matching, and get returns the stored exam object itself, not a
  // summary.
  PlatformToolOutcome outcome = ok(grades(snapshot, {{"action", "get"}, {"examTitle", "  期中考试 "}}));
  EXPECT_EQ(outcome.result, (Json{{"ok", true}, {"exam", exams(snapshot)[0]}}));
  EXPECT_TRUE(outcome.mutations.empty());
  // A trailing full-width space is trimmed too, but a full-width letter at 181 is part of the
  // title, so that lookup fails.
  EXPECT_EQ(ok(grades(snapshot, {{"action", "get"}, {"examTitle", "期中考试　"}})).result["exam"]["id"], "exam-1");
  EXPECT_EQ(refusal(grades(snapshot, {{"action", "get"}, {"examTitle", "期中考试Ａ"}})), "没有考试「期中考试Ａ」。");
  EXPECT_EQ(refusal(grades(snapshot, {{"action", "get"}})), "查看成绩需要考试标题 examTitle。");
  EXPECT_EQ(refusal(grades(bare, {{"action", "get"}, {"examTitle", "期中考试"}})), "没有考试「期中考试」。");
  EXPECT_FALSE(bare.contains("grades"));
  // Action names are matched by case: "Set_score" is refused, though surrounding spaces as in "
  // list" are accepted.
  EXPECT_EQ(refusal(grades(snapshot, {{"action", "Set_score"}})), "不支持的成绩操作。");
}

// set_score with a title no exam has first creates an exam with everyday defaults, then writes the
// score into it.
TEST(GradesTool, SetScoreOnANewTitleCreatesAnEverydayExamFirst) {
  Json snapshot = snapshot_with(grade_book());
  PlatformToolOutcome outcome = ok(grades(snapshot, {{"action", "set_score"},
                                                     {"examTitle", "期末测验"},
                                                     {"studentName", " 李四 "},
                                                     {"subject", "数学"},
                                                     {"score", 95}}));
  EXPECT_EQ(outcome.result, (Json{{"ok", true},
                                  {"action", "set_score"},
                                  {"examTitle", "期末测验"},
                                  {"studentName", "李四"},
                                  {"subject", "数学"},
                                  {"score", 95.0}}));
  EXPECT_FALSE(outcome.needs_confirmation);
  // The new exam goes to the front: index 0 is the new one and the stored 期中考试 moves to index 1.
  ASSERT_EQ(exams(snapshot).size(), 2u);
  const Json& exam = exams(snapshot)[0];
  expect_id(exam["id"], "exam");
  EXPECT_EQ(exam["title"], "期末测验");
  // Defaults: kind 平时, today's date, full score 100, pass and excellent ratios 0.6 and 0.9, and
  // only the scored subject listed.
  EXPECT_EQ(exam["examKind"], "平时");
  EXPECT_EQ(exam["examDate"], kToday);
  EXPECT_EQ(exam["fullScore"], 100.0);
  EXPECT_EQ(exam["fullScores"], Json::object());
  EXPECT_EQ(exam["passLineRatio"], 0.6);
  EXPECT_EQ(exam["excellentLineRatio"], 0.9);
  EXPECT_EQ(exam["subjects"], Json::array({"数学"}));
  ASSERT_EQ(exam["classes"].size(), 1u);
  const Json& exam_class = exam["classes"][0];
  expect_id(exam_class["id"], "gclass");
  // The default label: the active class, archived or not.
  EXPECT_EQ(exam_class["classLabel"], "初二（3）班");
  ASSERT_EQ(exam_class["rows"].size(), 1u);
  const Json& row = exam_class["rows"][0];
  expect_id(row["id"], "grow");
  EXPECT_EQ(row["studentName"], "李四");
  // A student created by set_score gets an empty number and note.
  EXPECT_EQ(row["studentNumber"], "");
  EXPECT_EQ(row["note"], "");
  // The entry holds only score and status; no note member is added.
  EXPECT_EQ(row["bySubject"], (Json{{"数学", Json{{"score", 95.0}, {"status", "scored"}}}}));
  // The integer 95 is stored as a float, so readers always see a floating score.
  EXPECT_TRUE(row["bySubject"]["数学"]["score"].is_number_float());
  // The mutation carries the whole book after the change, not just the new entry.
  EXPECT_EQ(outcome.mutations[0], (Json{{"kind", "saveGrades"}, {"state", snapshot["grades"]}}));
  // The other lists of the book stay as they were.
  EXPECT_EQ(snapshot["grades"]["studentNotes"], Json::parse(R"([{"id":"n1"}])"));
}

// On an existing exam only the one entry changes: kind, date, full score, subjects, the class's
// manualRank and the row's totalScore stay as stored, and updatedAt is refreshed.
TEST(GradesTool, SetScoreOnAnExistingExamReplacesTheEntryAndKeepsTheExam) {
  Json snapshot = snapshot_with(grade_book());
  ok(grades(snapshot, {{"action", "set_score"},
                       {"examTitle", "期中考试"},
                       {"classLabel", "初一（1）班"},
                       {"studentName", "张三"},
                       {"subject", "语文"},
                       {"score", -3.5}}));
  const Json& exam = exams(snapshot)[0];
  EXPECT_EQ(exams(snapshot).size(), 1u);
  EXPECT_EQ(exam["examKind"], "期中");
  EXPECT_EQ(exam["examDate"], "2026-04-20");
  EXPECT_EQ(exam["fullScore"], 120);
  EXPECT_EQ(exam["subjects"], Json::array({"语文"}));
  EXPECT_NE(exam["updatedAt"], "x");
  const Json& row = exam["classes"][0]["rows"][0];
  // A negative fractional score is accepted as given.
  EXPECT_EQ(row["bySubject"]["语文"], (Json{{"score", -3.5}, {"status", "scored"}}));
  EXPECT_EQ(row["totalScore"], 90);
  EXPECT_EQ(exam["classes"][0]["manualRank"], 2);

  // Without a class label or any homeroom class the score goes to a class with an empty label.
  Json lone{{"today", kToday}};
  ok(grades(lone, {{"action", "set_score"}, {"examTitle", "单元测"}, {"studentName", "王五"}, {"subject", "英语"},
                   {"score", 88}}));
  EXPECT_EQ(lone["grades"]["exams"][0]["classes"][0]["classLabel"], "");
  // A book created from nothing gets schemaVersion 3, and the scored subject is not added to
  // recentSubjects.
  EXPECT_EQ(lone["grades"]["schemaVersion"], 3);
  EXPECT_EQ(lone["grades"]["recentSubjects"], Json::array());
}

// A missing, blank or wrongly typed argument among the four refuses the call with one shared
// message, before any exam or book is created.
TEST(GradesTool, SetScoreNeedsEveryArgumentBeforeAnyChange) {
  const Json full{{"action", "set_score"}, {"examTitle", "月考"}, {"studentName", "张三"}, {"subject", "语文"},
                  {"score", 90}};
  // A single argument to alter in the full valid call.
  struct Case {
    const char* key;
    Json value;  // null: the key is left out
  };
  // Blank texts (a space, empty, a tab), a numeric title, and a score given as text, boolean or
  // array are all refused.
  const Case cases[] = {
      {"examTitle", nullptr}, {"examTitle", " "},   {"examTitle", 5},     {"studentName", nullptr},
      {"studentName", ""},    {"subject", nullptr}, {"subject", "\t"},   {"score", nullptr},
      {"score", "90"},        {"score", true},      {"score", Json::array({90})},
  };
  for (const Case& c : cases) {
    Json arguments = full;
    if (c.value.is_null()) {
      arguments.erase(c.key);
    } else {
      arguments[c.key] = c.value;
    }
    // A fresh snapshot per case, so a "grades" member could only have come from this refused call.
    Json snapshot = snapshot_with(nullptr);
    EXPECT_EQ(refusal(grades(snapshot, arguments)), "录入分数需要 examTitle、studentName、subject 和 score。")
        << arguments.dump();
    EXPECT_FALSE(snapshot.contains("grades"));
  }
}

// create_exam derives its kind from the title or the examKind text, takes the date part of
// examDate only in dash form, and keeps only a positive numeric full score.
TEST(GradesTool, CreateExamDatesKindsAndFullScores) {
  struct Case {
    Json arguments;
    const char* kind;
    const char* date;
    double full_score;
  };
  // "2025-01-15 08:00" keeps its date part; slashed or Chinese-written dates fall back to today. A
  // title containing 期中 wins over an examKind of 月考 or 期末, and 月考 alone gives 平时. Full scores of
  // 0, negative, or given as text all become 100.
  const Case cases[] = {
      {{{"examTitle", "第一次月考"}, {"examDate", "2025-01-15 08:00"}}, "平时", "2025-01-15", 100},
      {{{"examTitle", "第一次月考"}, {"examDate", "2025/1/5"}}, "平时", kToday, 100},
      {{{"examTitle", "第一次月考"}, {"examDate", "2025年1月15日"}}, "平时", kToday, 100},
      {{{"examTitle", "初一期中"}, {"examKind", "月考"}}, "期中", kToday, 100},
      {{{"examTitle", "初一期中"}, {"examKind", "期末"}}, "期中", kToday, 100},
      {{{"examTitle", "综合测评"}, {"examKind", "期末考试"}}, "期末", kToday, 100},
      {{{"examTitle", "综合测评"}, {"examKind", "期中复习"}}, "期中", kToday, 100},
      {{{"examTitle", "单元测验"}, {"fullScore", 150}}, "平时", kToday, 150},
      {{{"examTitle", "单元测验"}, {"fullScore", 0}}, "平时", kToday, 100},
      {{{"examTitle", "单元测验"}, {"fullScore", -5}}, "平时", kToday, 100},
      {{{"examTitle", "单元测验"}, {"fullScore", "150"}}, "平时", kToday, 100},
  };
  for (const Case& c : cases) {
    Json snapshot = snapshot_with(grade_book());
    Json arguments = c.arguments;
    arguments["action"] = "create_exam";
    PlatformToolOutcome outcome = ok(grades(snapshot, arguments));
    const Json& exam = exams(snapshot)[0];
    EXPECT_EQ(exam["examKind"], c.kind) << c.arguments.dump();
    EXPECT_EQ(exam["examDate"], c.date) << c.arguments.dump();
    EXPECT_EQ(exam["fullScore"].get<double>(), c.full_score) << c.arguments.dump();
    // A created exam gets one class, labelled from the active class, with no rows yet.
    EXPECT_EQ(exam["classes"][0]["classLabel"], "初二（3）班");
    EXPECT_EQ(exam["classes"][0]["rows"], Json::array());
    EXPECT_EQ(exams(snapshot).size(), 2u);
    EXPECT_EQ(outcome.result, (Json{{"ok", true},
                                    {"action", "create_exam"},
                                    {"examTitle", c.arguments["examTitle"]},
                                    {"classLabel", "初二（3）班"}}));
    EXPECT_EQ(outcome.mutations[0]["state"], snapshot["grades"]);
  }
}

// Refusals: a title that matches an existing exam after trimming, a missing title, and no label
// with no homeroom classes to default from.
TEST(GradesTool, CreateExamRefusals) {
  Json snapshot = snapshot_with(grade_book());
  const Json before = snapshot;
  EXPECT_EQ(refusal(grades(snapshot, {{"action", "create_exam"}, {"examTitle", " 期中考试 "}})), "已有考试「期中考试」。");
  EXPECT_EQ(refusal(grades(snapshot, {{"action", "create_exam"}})), "新建考试需要标题 examTitle。");
  // Refused calls leave the snapshot equal to its copy taken before them.
  EXPECT_EQ(snapshot, before);
  Json classless{{"today", kToday}, {"homeroom", Json{{"classes", Json::array()}}}};
  EXPECT_EQ(refusal(grades(classless, {{"action", "create_exam"}, {"examTitle", "月考"}})),
            "新建考试需要班级，例如「初一（1）班」。");
  EXPECT_FALSE(classless.contains("grades"));
  // A stored book of another shape is replaced by a fresh one.
  Json odd = snapshot_with(Json::array({1}));
  ok(grades(odd, {{"action", "create_exam"}, {"examTitle", "月考"}, {"classLabel", "高一1班"}}));
  EXPECT_EQ(odd["grades"]["schemaVersion"], 3);
  EXPECT_EQ(odd["grades"]["exams"].size(), 1u);
  for (const char* key : {"recentClassLabels", "recentSubjects", "studentNotes"}) {
    EXPECT_EQ(odd["grades"][key], Json::array()) << key;
  }
}

// import_rows reads each row's name and subject scores, skips rows it cannot read, and reports how
// many students it took.
TEST(GradesTool, ImportRowsReadsNamesAndScores) {
  Json snapshot = snapshot_with(grade_book());
  // Rows test: subject members at the top level and in a nested "scores" object; the Chinese keys
  // 姓名 and 学号; a "+81" text; a non-string studentName; a blank name; a non-object row; a row with
  // only a note; and texts such as "9 0", "inf", "nan" and "1e999", which are rejected, beside
  // ".5", which becomes 0.5.
  const Json rows = Json::parse(R"([
    {"studentName":" 李四 ","studentNumber":"07","语文":92,"数学":"88.5","备注":"进步大","scores":{"英语":"75","数学":60}},
    {"姓名":"王五","学号":"08","scores":{"物理":"+81"}},
    {"studentName":123,"姓名":"赵六","语文":70},
    {"studentName":"  "},
    "not a row",
    {"studentName":"孙七","评语":"缺考"},
    {"studentName":"周八","语文":"9 0","数学":"inf","英语":"nan","物理":"1e999","化学":".5"}])");
  PlatformToolOutcome outcome = ok(grades(snapshot, {{"action", "import_rows"},
                                                     {"examTitle", "第二次月考"},
                                                     {"classLabel", "初一（2）班"},
                                                     {"examKind", "平时"},
                                                     {"examDate", "2026-05-10"},
                                                     {"rows", rows}}));
  // imported is 4: 李四, 王五, 孙七 and 周八. The row with the numeric studentName, the blank name and the
  // non-object row are not counted.
  EXPECT_EQ(outcome.result, (Json{{"ok", true},
                                  {"action", "import_rows"},
                                  {"examTitle", "第二次月考"},
                                  {"classLabel", "初一（2）班"},
                                  {"imported", 4}}));
  EXPECT_TRUE(outcome.result["imported"].is_number_integer());
  const Json& exam = exams(snapshot)[0];
  EXPECT_EQ(exam["title"], "第二次月考");
  EXPECT_EQ(exam["examDate"], "2026-05-10");
  const Json& class_rows = exam["classes"][0]["rows"];
  // 孙七 is counted but, without a score, gets no grade row.
  ASSERT_EQ(class_rows.size(), 3u) << exam.dump();
  // Gathers each subject's score from one grade row, so rows can be compared without their status
  // members.
  auto scores_of = [&](std::size_t i) {
    Json scores = Json::object();
    for (const auto& [subject, entry] : class_rows[i]["bySubject"].items()) scores[subject] = entry["score"];
    return scores;
  };
  EXPECT_EQ(class_rows[0]["studentName"], "李四");
  EXPECT_EQ(class_rows[0]["studentNumber"], "");
  // The row's own member wins over "scores" for the same subject.
  EXPECT_EQ(scores_of(0), (Json{{"语文", 92.0}, {"数学", 88.5}, {"英语", 75.0}}));
  EXPECT_EQ(class_rows[1]["studentName"], "王五");
  EXPECT_EQ(scores_of(1), (Json{{"物理", 81.0}}));
  EXPECT_EQ(class_rows[2]["studentName"], "周八");
  EXPECT_EQ(scores_of(2), (Json{{"化学", 0.5}}));
  EXPECT_EQ(outcome.mutations[0]["state"], snapshot["grades"]);
}

// Importing into an existing exam keeps its own full score (120) and date despite the arguments,
// adds the new label as a second class, and a second import of the same students replaces their
// scores instead of adding rows.
TEST(GradesTool, ImportRowsIntoExistingExamAndTwice) {
  Json snapshot = snapshot_with(grade_book());
  const Json sheet = Json::parse(R"([{"studentName":"李四","语文":80},{"studentName":"王五","语文":70}])");
  Json arguments{{"action", "import_rows"}, {"examTitle", "期中考试"}, {"classLabel", "初一（2）班"},
                 {"fullScore", 150}, {"examDate", "2027-01-01"}, {"rows", sheet}};
  ok(grades(snapshot, arguments));
  arguments["rows"] = Json::parse(R"([{"studentName":"李四","语文":85},{"studentName":"王五","语文":75}])");
  ok(grades(snapshot, arguments));
  ASSERT_EQ(exams(snapshot).size(), 1u);
  const Json& exam = exams(snapshot)[0];
  EXPECT_EQ(exam["fullScore"], 120);
  EXPECT_EQ(exam["examDate"], "2026-04-20");
  ASSERT_EQ(exam["classes"].size(), 2u);
  EXPECT_EQ(exam["classes"][1]["classLabel"], "初一（2）班");
  const Json& rows = exam["classes"][1]["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["bySubject"]["语文"]["score"], 85.0);
  EXPECT_EQ(rows[1]["bySubject"]["语文"]["score"], 75.0);

  // A new exam made by an import keeps even a full score of 0.
  Json fresh = snapshot_with(nullptr);
  ok(grades(fresh, {{"action", "import_rows"}, {"examTitle", "期末"}, {"fullScore", 0}, {"rows", sheet}}));
  EXPECT_EQ(fresh["grades"]["exams"][0]["fullScore"], 0.0);
  EXPECT_EQ(fresh["grades"]["exams"][0]["examKind"], "期末");
  EXPECT_EQ(fresh["grades"]["exams"][0]["classes"][0]["classLabel"], "初二（3）班");
}

// Import refusals: no title; rows missing, empty, or an object instead of an array. Each leaves
// the snapshot without a grade book.
TEST(GradesTool, ImportRowsRefusals) {
  struct Case {
    Json arguments;
    const char* message;
  };
  const Json rows = Json::parse(R"([{"studentName":"李四","语文":80}])");
  const Case cases[] = {
      {{{"rows", rows}}, "导入成绩需要考试标题 examTitle。"},
      {{{"examTitle", "月考"}}, "导入成绩需要 rows 数组，每行含 studentName 和各科分数。"},
      {{{"examTitle", "月考"}, {"rows", Json::array()}}, "导入成绩需要 rows 数组，每行含 studentName 和各科分数。"},
      {{{"examTitle", "月考"}, {"rows", Json{{"studentName", "李四"}}}},
       "导入成绩需要 rows 数组，每行含 studentName 和各科分数。"},
  };
  for (const Case& c : cases) {
    Json snapshot = snapshot_with(nullptr);
    Json arguments = c.arguments;
    arguments["action"] = "import_rows";
    EXPECT_EQ(refusal(grades(snapshot, arguments)), c.message) << c.arguments.dump();
    EXPECT_FALSE(snapshot.contains("grades"));
  }
  // With no homeroom and no classLabel, the refusal names classLabel instead of giving an example.
  Json classless{{"today", kToday}};
  EXPECT_EQ(refusal(grades(classless, {{"action", "import_rows"}, {"examTitle", "月考"}, {"rows", rows}})),
            "导入成绩需要班级 classLabel。");
}

// An exam created in one turn is found by later calls in the same turn: no second exam, class or
// row is made, and the last score for the same subject wins.
TEST(GradesTool, CreateThenSetScoreInOneTurnFindsTheNewExam) {
  Json snapshot = snapshot_with(nullptr);
  ok(grades(snapshot, {{"action", "create_exam"}, {"examTitle", "期末考试"}, {"classLabel", "初一（1）班"}}));
  ok(grades(snapshot, {{"action", "set_score"}, {"examTitle", "期末考试"}, {"classLabel", "初一（1）班"},
                       {"studentName", "张三"}, {"subject", "语文"}, {"score", 100}}));
  ok(grades(snapshot, {{"action", "set_score"}, {"examTitle", "期末考试"}, {"classLabel", "初一（1）班"},
                       {"studentName", "张三"}, {"subject", "语文"}, {"score", 99}}));
  ASSERT_EQ(exams(snapshot).size(), 1u);
  const Json& exam = exams(snapshot)[0];
  // The kind 期末 comes from the title 期末考试.
  EXPECT_EQ(exam["examKind"], "期末");
  EXPECT_EQ(exam["subjects"], Json::array({"语文"}));
  EXPECT_EQ(exam["classes"].size(), 1u);
  EXPECT_EQ(exam["classes"][0]["rows"].size(), 1u);
  EXPECT_EQ(exam["classes"][0]["rows"][0]["bySubject"]["语文"]["score"], 99.0);
}

// Active id found gives that class's grade and className; an unknown active id falls back to the
// first class; a non-string grade leaves only className; a non-object class, an empty list, an
// object instead of a list, or a null homeroom give "".
TEST(GradesTool, DefaultClassLabel) {
  struct Case {
    const char* homeroom;
    const char* label;
  };
  const Case cases[] = {
      {R"({"activeClassId":"b","classes":[{"id":"a","grade":"初一","className":"（1）班"},{"id":"b","grade":"高二","className":"3班"}]})",
       "高二3班"},
      {R"({"activeClassId":"z","classes":[{"id":"a","grade":"初一","className":"（1）班"}]})", "初一（1）班"},
      {R"({"classes":[{"id":"a","grade":7,"className":"（1）班"}]})", "（1）班"},
      {R"({"classes":["odd"]})", ""},
      {R"({"classes":[]})", ""},
      {R"({"classes":{}})", ""},
      {R"(null)", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_class_label(Json{{"homeroom", Json::parse(c.homeroom)}}), c.label) << c.homeroom;
  }
  // A snapshot with no homeroom member also gives "".
  EXPECT_EQ(default_class_label(Json::object()), "");
}

}  // namespace
}  // namespace qv::copilot
