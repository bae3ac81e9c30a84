/*
 * Tests the platform_roster tool, reached through dispatch_platform_tool. The tool edits the
 * student list of the homeroom class inside the snapshot in place and reports each change as a
 * saveHomeroom mutation carrying the whole homeroom state. Tests build a snapshot whose one class
 * holds two students, then run list, add, update and remove with their aliases. They check the
 * result, the edited snapshot, the class's updatedAt, the confirmation flag and refusal texts.
 * refusal() yields the error text, and the refusal cases also check that the snapshot was left
 * equal to its prior copy.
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

constexpr const char* kToday = "2026-09-01";
// Lets a test tell whether the tool rewrote the class's updatedAt.
constexpr const char* kOldStamp = "2026-01-01T00:00:00";

// The active class holds two students written by the interface, with keys the tool never sets.
Json snapshot_with_students() {
  // The first student has keys the tool never writes (parentContact, role), which update must
  // keep. The second student's name is stored padded with spaces to test exact name matching.
  const Json students = Json::parse(R"([
    {"id":"student-1","name":"张三","gender":"male","studentNumber":"01","height":160,"note":"","tags":["班长"],
     "parentContact":"139","role":"班长"},
    {"id":"student-2","name":" 李四 ","gender":"female","studentNumber":"02","note":"","tags":[]}])");
  return Json{{"today", kToday},
              {"homeroom", Json{{"activeClassId", "class-a"},
                                {"classes", Json::array({Json{{"id", "class-a"},
                                                              {"updatedAt", kOldStamp},
                                                              {"students", students},
                                                              {"seating", Json{{"rows", 6}}}}})}}}};
}

// The tests' only class, the one whose id matches activeClassId.
Json& active_class(Json& snapshot) { return snapshot["homeroom"]["classes"][0]; }
Json& students(Json& snapshot) { return active_class(snapshot)["students"]; }

// Takes the snapshot by reference because the tool edits it, so later calls in a test see earlier
// changes.
PlatformToolAnswer roster(Json& snapshot, Json arguments) {
  return dispatch_platform_tool("platform_roster", arguments, snapshot, kToday);
}

TEST(RosterTool, ListCopiesTheStudents) {
  Json snapshot = snapshot_with_students();
  // An empty, padded or aliased action all list, so actions are trimmed before matching.
  for (const char* action : {"", "get", " list ", "query"}) {
    PlatformToolOutcome outcome = ok(roster(snapshot, {{"action", action}}));
    EXPECT_EQ(outcome.result, (Json{{"ok", true}, {"students", students(snapshot)}}));
    EXPECT_TRUE(outcome.mutations.empty());
  }
  active_class(snapshot).erase("students");
  // Without a students key the list is null, not an empty array.
  EXPECT_EQ(ok(roster(snapshot, Json::object())).result, (Json{{"ok", true}, {"students", nullptr}}));
  EXPECT_EQ(refusal(roster(snapshot, {{"action", "rename"}})), "不支持的名单操作。");
}

TEST(RosterTool, AddBuildsTheEntryAndRefusesADuplicateName) {
  Json snapshot = snapshot_with_students();
  // Add trims name, studentNumber and note and maps 女 to female. It stores a numeric height as a
  // floating number (175 becomes 175.0) and starts tags empty.
  PlatformToolOutcome outcome = ok(roster(snapshot, {{"action", "add"},
                                                     {"name", " 王五 "},
                                                     {"gender", "女"},
                                                     {"studentNumber", " 03 "},
                                                     {"height", 175},
                                                     {"note", " 新转入 "}}));
  const Json student = outcome.result["student"];
  EXPECT_TRUE(std::regex_match(student["id"].get<std::string>(),
                               std::regex("stu-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  Json without_id = student;
  without_id.erase("id");
  EXPECT_EQ(without_id, (Json{{"name", "王五"},
                              {"gender", "female"},
                              {"studentNumber", "03"},
                              {"height", 175.0},
                              {"note", "新转入"},
                              {"tags", Json::array()}}));
  EXPECT_TRUE(student["height"].is_number_float());
  EXPECT_FALSE(outcome.needs_confirmation);
  EXPECT_EQ(students(snapshot).size(), 3u);
  EXPECT_EQ(students(snapshot)[2], student);
  // Add rewrites the class's updatedAt, and the mutation carries the whole edited homeroom.
  EXPECT_NE(active_class(snapshot)["updatedAt"], kOldStamp);
  EXPECT_EQ(outcome.mutations[0], (Json{{"kind", "saveHomeroom"}, {"state", snapshot["homeroom"]}}));

  // Stored names are compared as they are: "张三" is taken, " 李四 " does not block 李四.
  const Json before = snapshot;
  // "张三 " is trimmed before comparison, so it collides with the stored 张三. "create" is an alias of
  // add.
  EXPECT_EQ(refusal(roster(snapshot, {{"action", "create"}, {"name", "张三 "}})), "名单里已有「张三」。");
  EXPECT_EQ(refusal(roster(snapshot, {{"action", "add"}, {"name", "  "}})), "新增学生需要姓名。");
  EXPECT_EQ(snapshot, before);
  // The stored " 李四 " is not equal to 李四, so this add succeeds. A string height is not accepted
  // and is stored as null, and a missing gender becomes unknown.
  ok(roster(snapshot, {{"action", "add"}, {"name", "李四"}, {"height", "170"}}));
  EXPECT_TRUE(students(snapshot)[3]["height"].is_null());
  EXPECT_EQ(students(snapshot)[3]["gender"], "unknown");
}

// Gender words are trimmed but not case-folded: only lowercase m, f, male and female, or 男 and 女,
// are recognised. Any non-string value gives unknown.
TEST(RosterTool, GenderWords) {
  struct Case {
    Json word;
    const char* stored;
  };
  const Case cases[] = {{"男", "male"}, {" m ", "male"}, {"male", "male"}, {"f", "female"}, {"female", "female"},
                        {"女", "female"}, {"M", "unknown"}, {"Female", "unknown"}, {"1", "unknown"},
                        {1, "unknown"}, {nullptr, "unknown"}};
  for (const Case& c : cases) {
    Json snapshot = snapshot_with_students();
    Json arguments{{"action", "add"}, {"name", "新同学"}};
    // The null case omits the gender key entirely.
    if (!c.word.is_null()) arguments["gender"] = c.word;
    EXPECT_EQ(ok(roster(snapshot, arguments)).result["student"]["gender"], c.stored) << c.word.dump();
  }
}

// A null or non-array students value is replaced by a new array holding the added student, and a
// missing key is created the same way.
TEST(RosterTool, AddCreatesTheListWhenTheClassHasNone) {
  Json snapshot = snapshot_with_students();
  for (const Json& stored : {Json(nullptr), Json("names")}) {
    active_class(snapshot)["students"] = stored;
    ok(roster(snapshot, {{"action", "add"}, {"name", "赵六"}}));
    ASSERT_TRUE(students(snapshot).is_array());
    EXPECT_EQ(students(snapshot).size(), 1u);
  }
  active_class(snapshot).erase("students");
  ok(roster(snapshot, {{"action", "add"}, {"name", "赵六"}}));
  EXPECT_EQ(students(snapshot).size(), 1u);
}

TEST(RosterTool, UpdateChangesOnlyTheGivenFields) {
  Json snapshot = snapshot_with_students();
  // The lookup trims " 张三 " to match the stored name. A null studentNumber clears it to the empty
  // text, while a null height leaves the stored 160.
  PlatformToolOutcome outcome = ok(roster(snapshot, {{"action", "update"},
                                                     {"name", " 张三 "},
                                                     {"newName", "张叁"},
                                                     {"gender", "未知"},
                                                     {"studentNumber", nullptr},
                                                     {"height", nullptr},
                                                     {"note", " 近视 "}}));
  // The result reports the trimmed current name, not the new one.
  EXPECT_EQ(outcome.result, (Json{{"ok", true}, {"action", "update"}, {"name", "张三"}}));
  EXPECT_FALSE(outcome.needs_confirmation);
  const Json& changed = students(snapshot)[0];
  EXPECT_EQ(changed["name"], "张叁");
  EXPECT_EQ(changed["gender"], "unknown");
  EXPECT_EQ(changed["studentNumber"], "");
  EXPECT_EQ(changed["height"], 160);
  EXPECT_EQ(changed["note"], "近视");
  EXPECT_EQ(changed["parentContact"], "139");
  EXPECT_EQ(changed["tags"], Json::array({"班长"}));
  EXPECT_EQ(changed["id"], "student-1");
  // Unlike add and remove, update leaves the class's updatedAt untouched, though it still emits
  // the homeroom state.
  EXPECT_EQ(active_class(snapshot)["updatedAt"], kOldStamp);
  EXPECT_EQ(outcome.mutations[0]["state"], snapshot["homeroom"]);

  // Empty texts leave name and gender alone; a field the student lacks is added.
  ok(roster(snapshot, {{"action", "update"}, {"name", "张叁"}, {"newName", " "}, {"gender", ""}, {"height", 171.5}}));
  EXPECT_EQ(students(snapshot)[0]["name"], "张叁");
  EXPECT_EQ(students(snapshot)[0]["gender"], "unknown");
  EXPECT_EQ(students(snapshot)[0]["height"], 171.5);
}

TEST(RosterTool, RenamingOntoAnotherNameThenRemovingTakesBoth) {
  Json snapshot = snapshot_with_students();
  students(snapshot)[1]["name"] = "李四";
  // Renaming onto an existing name is not refused. The following remove then deletes every student
  // with that name, so both students go.
  ok(roster(snapshot, {{"action", "update"}, {"name", "李四"}, {"newName", "张三"}}));
  PlatformToolOutcome outcome = ok(roster(snapshot, {{"action", "delete"}, {"name", "张三"}}));
  // The result names the action "remove" even when the call said "delete", and removal needs
  // confirmation.
  EXPECT_EQ(outcome.result, (Json{{"ok", true}, {"action", "remove"}, {"name", "张三"}}));
  EXPECT_TRUE(outcome.needs_confirmation);
  EXPECT_EQ(students(snapshot), Json::array());
  EXPECT_NE(active_class(snapshot)["updatedAt"], kOldStamp);
  EXPECT_EQ(outcome.mutations[0]["state"], snapshot["homeroom"]);
  // A later list of the same turn no longer shows them.
  EXPECT_EQ(ok(roster(snapshot, {{"action", "list"}})).result["students"], Json::array());
}

TEST(RosterTool, UpdateAndRemoveRefusals) {
  struct Case {
    Json arguments;
    const char* message;
  };
  // The current name must be a non-empty string. Lookups compare the trimmed argument with stored
  // names exactly, so the padded " 李四 " is not found.
  const Case cases[] = {
      {{{"action", "update"}}, "修改学生需要当前姓名。"},
      {{{"action", "update"}, {"name", 5}}, "修改学生需要当前姓名。"},
      {{{"action", "remove"}, {"name", ""}}, "删除学生需要姓名。"},
      {{{"action", "update"}, {"name", "王五"}}, "名单里没有「王五」。"},
      {{{"action", "remove"}, {"name", "李四"}}, "名单里没有「李四」。"},  // stored as " 李四 "
  };
  for (const Case& c : cases) {
    Json snapshot = snapshot_with_students();
    const Json before = snapshot;
    EXPECT_EQ(refusal(roster(snapshot, c.arguments)), c.message) << c.arguments.dump();
    EXPECT_EQ(snapshot, before);
  }
  Json snapshot = snapshot_with_students();
  // A students value that is an object, not an array, makes update and remove refuse, whereas add
  // would replace it.
  active_class(snapshot)["students"] = Json::object();
  for (const char* action : {"update", "remove"}) {
    EXPECT_EQ(refusal(roster(snapshot, {{"action", action}, {"name", "张三"}})), "当前班级没有名单。");
  }
}

}  // namespace
}  // namespace qv::copilot
