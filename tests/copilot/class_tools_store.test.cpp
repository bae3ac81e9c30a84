// The tools' mutations, applied to a real workspace, store what the tools showed in the
// snapshot, and the documents' other parts survive the round trip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "copilot/mutation_executor.hpp"
#include "copilot/platform_snapshot.hpp"
#include "copilot/support/workspace_db.hpp"
#include "storage/settings.hpp"
#include "timetable/schedule_model.hpp"
#include "timetable/schedule_store.hpp"

namespace qv::copilot {
namespace {

// Fixture over testing::WorkspaceDb, whose workspace() and db() give each test a real workspace
// and its database; every helper below reads or writes through them, so the tests see the same
// store the app uses.
class ToolsThroughTheStore : public testing::WorkspaceDb {
 public:
  // Builds the snapshot from what is stored right now. On failure it records a test failure with
  // the error text and returns an empty object, so the calling test still runs its own checks
  // instead of crashing.
  Json snapshot() {
    auto built = build_platform_snapshot(workspace());
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().message);
    return built ? *built : Json::object();
  }
  // Runs the calls on one snapshot, as one turn does, and applies what they recorded.
  Json run_and_apply(const std::vector<std::pair<const char*, Json>>& calls) {
    // One snapshot serves every call, so each tool works on the state the calls before it left,
    // e.g. the roster update finds 张三 beside the 李四 just added.
    Json turn = snapshot();
    std::vector<PlatformMutation> mutations;
    for (const auto& [tool, arguments] : calls) {
      // The date handed to the tool is the snapshot's own "today" value, so tools that stamp a
      // date agree with what the snapshot shows.
      auto answer = dispatch_platform_tool(tool, arguments, turn, turn["today"].get<std::string>());
      EXPECT_TRUE(answer.has_value()) << tool << " " << (answer ? "" : answer.error());
      // A failed call adds no mutations but does not stop the loop; later calls still run and
      // their mutations are still applied.
      if (answer) mutations.insert(mutations.end(), answer->mutations.begin(), answer->mutations.end());
    }
    // Mutations go to the store only after every call has run, all in one batch, in the order the
    // calls recorded them.
    auto outcome = apply_platform_mutations(workspace(), mutations);
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().code + " " + outcome.error().message);
    // Returns the snapshot as the tools left it, so a test can compare the stored documents with
    // what the tools showed.
    return turn;
  }
  // A failed read and a missing key both give the marker string "(absent)", which no stored
  // document equals.
  Json setting(const char* key) {
    auto entry = storage::get_setting(db(), key);
    return entry && *entry ? (*entry)->value : Json("(absent)");
  }
};

// The stored document carries parts no tool touches (seating, recentArtifacts, a student's tags);
// after four calls on the active class those parts must survive and the whole document must equal
// the snapshot's homeroom.
TEST_F(ToolsThroughTheStore, HomeroomChangesAreStoredWhole) {
  const Json stored = Json::parse(R"({"schemaVersion":1,"activeClassId":"class-1","recentArtifacts":[{"id":"a"}],
    "classes":[{"id":"class-1","grade":"初一","className":"（1）班","archivedAt":null,"updatedAt":"2026-01-01T00:00:00",
      "seating":{"rows":6,"cols":8},"students":[{"id":"student-1","name":"张三","gender":"male","tags":["班长"]}],
      "classFundTransactions":[],
      "classSchedule":{"schemaVersion":1,"periods":[{"start":"08:00","end":"08:45","session":"morning"}],
                       "classes":[["","","","",""]]}}]})");
  // Saved under the same key the homeroom mutation writes, so the snapshot starts from this
  // document.
  ASSERT_TRUE(storage::save_setting(db(), "homeroom.workspace.v1", stored).has_value());

  const Json turn = run_and_apply({
      {"platform_roster", {{"action", "add"}, {"name", "李四"}, {"gender", "女"}}},
      {"platform_roster", {{"action", "update"}, {"name", "张三"}, {"studentNumber", "01"}}},
      {"platform_funds", {{"action", "add"}, {"direction", "收入"}, {"amount", 50}, {"note", "班费"}}},
      {"platform_class_schedule", {{"action", "set_cell"}, {"day", "周一"}, {"period", 1}, {"course", "语文"}}},
  });
  const Json saved = setting("homeroom.workspace.v1");
  // Whole-document equality: the store holds exactly what the tools put in the snapshot, nothing
  // added or dropped.
  EXPECT_EQ(saved, turn["homeroom"]);
  const Json& klass = saved["classes"][0];
  EXPECT_EQ(klass["seating"], stored["classes"][0]["seating"]);
  EXPECT_EQ(saved["recentArtifacts"], stored["recentArtifacts"]);
  ASSERT_EQ(klass["students"].size(), 2u);
  EXPECT_EQ(klass["students"][0]["studentNumber"], "01");
  EXPECT_EQ(klass["students"][0]["tags"], Json::array({"班长"}));
  // The tool was given "女"; the store keeps "female".
  EXPECT_EQ(klass["students"][1]["gender"], "female");
  // The integer 50 sent to the tool comes back as the float 50.0.
  EXPECT_EQ(klass["classFundTransactions"][0]["amount"], 50.0);
  // 周一 with period 1 lands at classes[0][0]: the first period row, the first weekday column.
  EXPECT_EQ(klass["classSchedule"]["classes"][0][0], "语文");

  // The next request sees the stored change.
  EXPECT_EQ(snapshot()["homeroom"], saved);
}

// No grade book or work records exist beforehand; each tool creates its document and each lands
// under its own key.
TEST_F(ToolsThroughTheStore, GradeBookAndWorkRecordsAreStored) {
  const Json turn = run_and_apply({
      {"platform_grades", {{"action", "import_rows"},
                           {"examTitle", "期中考试"},
                           {"classLabel", "初一（1）班"},
                           {"rows", Json::parse(R"([{"studentName":"张三","语文":"92","数学":88}])")}}},
      {"platform_schedule", {{"action", "add_work_record"}, {"type", "值餐"}, {"note", "二楼"}}},
  });
  const Json book = setting("grades.workspace.v1");
  EXPECT_EQ(book, turn["grades"]);
  // The score "92" was sent as text and is stored as the number 92.0.
  EXPECT_EQ(book["exams"][0]["classes"][0]["rows"][0]["bySubject"]["语文"]["score"], 92.0);
  const Json records = setting("work.records.v1");
  EXPECT_EQ(records, turn["workRecords"]);
  ASSERT_EQ(records["records"].size(), 1u);
  EXPECT_EQ(records["records"][0]["note"], "二楼");
}

// The personal timetable is written through timetable::save_schedule, so the tools' result must be
// a model that load_schedule reads back.
TEST_F(ToolsThroughTheStore, AFittedPersonalTimetablePassesTheTimetableStore) {
  timetable::ScheduleModel model;
  model.schema_version = 1;
  model.periods = {{"08:00", "08:45", "morning", std::nullopt},
                   {"09:00", "09:45", "morning", std::nullopt},
                   {"14:00", "14:45", "afternoon", std::nullopt}};
  // One row per period (three) and five weekday columns per row, matching the periods above.
  model.classes = {{"初一（1）班", "", "", "", ""}, {"", "", "", "", ""}, {"", "", "", "", ""}};
  ASSERT_TRUE(timetable::save_schedule(db(), model).has_value());

  // 周五 with period 3 maps to classes[2][4]; 周一 with period 1 clears classes[0][0], which held
  // 初一（1）班.
  run_and_apply({{"platform_schedule", {{"action", "set_class"}, {"day", "周五"}, {"period", 3}, {"course", "初二（2）班"}}},
                 {"platform_schedule", {{"action", "clear_class"}, {"day", "周一"}, {"period", 1}}}});
  auto stored = timetable::load_schedule(db());
  // load_schedule yields a result wrapping an optional model; both the result and the model must
  // be present.
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->classes.at(2).at(4), "初二（2）班");
  EXPECT_EQ((*stored)->classes.at(0).at(0), "");
}

}  // namespace
}  // namespace qv::copilot
