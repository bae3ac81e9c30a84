/*
 * Drives the schedule_get and schedule_save commands through HomeroomFixture, and load_schedule
 * and save_schedule directly, against the schedule_state table of a real workspace database. row()
 * reads the single stored row back. store() writes one straight into the table, skipping
 * normalisation, so cases can plant damaged, mismatched or badly typed data. The cases cover the
 * empty start, the text and timestamps a save writes, both argument shapes, refused input that
 * leaves the row untouched, a closed workspace, and the errors a stored row produces on load.
 */
#include <gtest/gtest.h>

#include <thread>

#include "timetable/schedule_store.hpp"
#include "timetable/support/homeroom_fixture.hpp"

namespace qv::timetable {
namespace {

using testing::code_and_message;

class ScheduleCommands : public testing::HomeroomFixture {
 public:
  storage::Database& db() { return *workspace().database; }

  struct StoredRow {
    std::int64_t version;
    std::string data, created, updated;
  };
  // Yields no row when the table is empty. A failed lock or query is recorded as a test failure
  // and also yields no row.
  std::optional<StoredRow> row() {
    auto c = db().lock();
    EXPECT_TRUE(c.has_value());
    auto r = c->query_opt("SELECT schema_version,data_json,created_at,updated_at FROM schedule_state",
                          [](storage::Row& r) { return StoredRow{r.i64(0), r.text(1), r.text(2), r.text(3)}; });
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::nullopt;
  }
  // Uses id 1 and the placeholder timestamp 't', replacing any row already there.
  void store(std::int64_t version, const std::string& text) {
    auto c = db().lock();
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->run("INSERT OR REPLACE INTO schedule_state VALUES(1,?1,?2,'t','t')", version, text).has_value());
  }
};

TEST_F(ScheduleCommands, AFreshWorkspaceHasNoTimetableAndTheReadWritesNone) {
  // A fresh workspace answers with null data, and the read creates no row.
  EXPECT_EQ(ok("schedule_get", Json::object()), nullptr);
  EXPECT_FALSE(row().has_value());
  // The outer result is the database outcome and the inner optional is the stored document, so
  // success holding nothing means no timetable yet.
  auto loaded = load_schedule(db());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(ScheduleCommands, SavesTheNormalisedDocumentAndKeepsTheFirstSaveTime) {
  // A partial object is completed from the defaults. showSaturday gives six day columns, so the
  // last of the nine rows has six cells, and the unknown key is dropped.
  Json saved = ok("schedule_save", {{"schedule", {{"showSaturday", true}, {"unknownKey", 1}}}});
  ASSERT_EQ(saved["periods"].size(), 9u);
  EXPECT_EQ(saved["schemaVersion"], 1);
  EXPECT_EQ(saved["classes"][8].size(), 6u);
  EXPECT_FALSE(saved.contains("unknownKey"));
  auto first = row();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->version, 1);
  // On the first save both times are the same text, 24 characters long and ending in Z.
  EXPECT_EQ(first->created, first->updated);
  EXPECT_EQ(first->created.size(), 24u);
  EXPECT_EQ(first->created.back(), 'Z');
  // The stored text is the writer's: twelve keys, in order, the unknown one gone.
  auto decoded = schedule_model_from_json_text(first->data);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(serialize_schedule_model(*decoded), first->data);
  EXPECT_EQ(first->data.rfind(R"({"schemaVersion":1,"periods":[{"start":"08:10")", 0), 0u) << first->data;
  EXPECT_EQ(first->data.find("unknownKey"), std::string::npos);

  // The pause lets the update time differ from the first. The two same-length texts are then
  // compared as plain strings.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The second save replaces the whole document rather than merging: without showSaturday, its one
  // row has five cells again.
  Json second = ok("schedule_save",
                   {{"schedule", {{"periods", Json::array({{{"start", "08:00"}, {"end", "08:40"}, {"label", nullptr}}})},
                                  {"classes", Json::array({Json::array({"语文"})})}}}});
  auto after = row();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->created, first->created);
  EXPECT_GT(after->updated, first->updated);
  EXPECT_NE(after->data, first->data);
  EXPECT_EQ(ok("schedule_get", Json::object()), second);
  EXPECT_EQ(second["periods"][0]["label"], nullptr);
  EXPECT_EQ(second["classes"], Json::array({Json::array({"语文", "", "", "", ""})}));
}

TEST_F(ScheduleCommands, ADocumentInArrayFormIsReadLikeTheObject) {
  // Twelve positional values in the order of the stored keys. The fifth, true, is read as
  // showSunday, so lunch has six entries.
  Json fields = Json::array({1, Json::array(), Json::array(), false, true, false, Json::array(), "", "", Json::array(),
                             "", ""});
  Json saved = ok("schedule_save", {{"schedule", fields}});
  EXPECT_EQ(saved["showSunday"], true);
  EXPECT_EQ(saved["lunch"].size(), 6u);
}

TEST_F(ScheduleCommands, RefusedArgumentsAndRulesLeaveTheRowAsItWas) {
  ok("schedule_save", {{"schedule", Json::object()}});
  const auto before = row();
  // Null, a thirteen-value array, a float version and a string version are all refused while the
  // argument is read, with a message naming the key and the command.
  for (const Json& bad : {Json(nullptr), Json::array({0, Json::array(), Json::array(), false, false, false,
                                                      Json::array(), "", "", Json::array(), "", "", 0}),
                          Json{{"schemaVersion", 1.0}}, Json{{"schemaVersion", "1"}}}) {
    const std::string text = rejected("schedule_save", {{"schedule", bad}});
    EXPECT_NE(text.find("invalid args `schedule` for command `schedule_save`"), std::string::npos) << text;
  }
  EXPECT_NE(rejected("schedule_save", Json::object()).find("command schedule_save missing required key schedule"),
            std::string::npos);
  // Input that decodes but breaks a rule comes back instead as an error reply with code and
  // message, marked not retryable.
  Json e = err("schedule_save", {{"schedule", {{"schemaVersion", 2}}}});
  EXPECT_EQ(code_and_message(e), "SCHEDULE_VERSION_UNSUPPORTED 课表版本暂不受支持，请升级应用后重试。");
  e = err("schedule_save", {{"schedule", {{"lunchEnd", "1300"}}}});
  EXPECT_EQ(code_and_message(e), "INVALID_ARGUMENT 午休结束时间格式无效。");
  EXPECT_FALSE(e.value("retryable", true));
  // Neither kind of refusal touches the stored text or the update time.
  const auto after = row();
  ASSERT_TRUE(before && after);
  EXPECT_EQ(after->data, before->data);
  EXPECT_EQ(after->updated, before->updated);
}

TEST_F(ScheduleCommands, WithoutAWorkspaceTheArgumentIsStillReadFirst) {
  close_workspace();
  // Argument decoding runs before the workspace is looked up, so a malformed argument is still
  // refused rather than reported as having no workspace.
  EXPECT_NE(rejected("schedule_save", {{"schedule", nullptr}}).find("invalid args `schedule`"), std::string::npos);
  EXPECT_EQ(err("schedule_save", {{"schedule", Json::object()}}).value("code", ""), "WORKSPACE_NOT_INITIALIZED");
  EXPECT_EQ(err("schedule_get", Json::object()).value("code", ""), "WORKSPACE_NOT_INITIALIZED");
}

TEST_F(ScheduleCommands, StoredRowsThatCannotBeUsedAndTheWayOut) {
  const std::string damaged = "SCHEDULE_DATA_INVALID 工作区课表数据已损坏，已停止读取；可以使用默认课表重新保存。";
  const std::string mismatch = "SCHEDULE_DATA_INVALID 课表记录的版本信息不一致，未使用该记录。";
  struct Case {
    // Value written to the schema_version column, beside the text in data_json.
    std::int64_t column;
    std::string text;
    std::string expected;
  };
  // Damaged covers text that is not a single JSON object of the right shape, including duplicate
  // keys or a number in a cell. Trailing whitespace and a missing schemaVersion are accepted. A
  // column of 2 with text saying 1 is a mismatch. With no version in the text, it gives the
  // unsupported-version error instead. Text that decodes but breaks a rule gives the normaliser's
  // error.
  const std::vector<Case> cases{
      {1, "not json", damaged},
      {1, "{} {}", damaged},
      {1, R"({"periods":[],"periods":[]})", damaged},
      {1, R"({"classes":[[1]]})", damaged},
      {1, R"({"schemaVersion":1,"lunchEnd":"13:00"})", "ok"},
      {1, R"({"lunchEnd":"13:00"} )", "ok"},
      {2, R"({"schemaVersion":1})", mismatch},
      {2, R"({})", "SCHEDULE_VERSION_UNSUPPORTED 课表版本暂不受支持，请升级应用后重试。"},
      {1, R"({"periods":[{"start":"9:00"}]})", "INVALID_ARGUMENT 课表时间格式无效，请使用 HH:MM。"},
  };
  for (const auto& c : cases) {
    store(c.column, c.text);
    Json reply = call("schedule_get", Json::object());
    if (c.expected == "ok") {
      EXPECT_TRUE(reply.value("ok", false)) << c.text;
      EXPECT_EQ(reply["data"]["schemaVersion"], 1) << c.text;
      EXPECT_EQ(reply["data"]["periods"].size(), 9u) << c.text;
    } else {
      EXPECT_EQ(code_and_message(reply["error"]), c.expected) << c.text;
    }
    // A load never rewrites the row.
    EXPECT_EQ(row()->data, c.text);
  }
  // A save still succeeds over a damaged row, and the next read returns the new document.
  store(1, "not json");
  ok("schedule_save", {{"schedule", {{"lunchStart", "12:00"}}}});
  EXPECT_EQ(ok("schedule_get", Json::object())["lunchStart"], "12:00");
}

TEST_F(ScheduleCommands, AColumnOfAnotherStorageClassIsADatabaseError) {
  {
    auto c = db().lock();
    ASSERT_TRUE(c.has_value());
    // Values go to id, schema_version and data_json in column order, so the version column holds
    // the text 'one'.
    ASSERT_TRUE(c->run("INSERT INTO schedule_state VALUES(1,'one','{}','t','t')").has_value());
  }
  Json e = err("schedule_get", Json::object());
  // The load reports the wrong storage class as DATABASE_WRITE_FAILED, with the database error in
  // details.
  EXPECT_EQ(e.value("code", ""), "DATABASE_WRITE_FAILED");
  EXPECT_TRUE(e["details"].contains("databaseError"));
}

TEST_F(ScheduleCommands, SaveAndLoadServeOtherCallersDirectly) {
  // Builds a model from a partial JSON object without going through a command.
  auto model = schedule_model_from_value(Json{{"classes", Json::array({Json::array({"数学"})})}});
  ASSERT_TRUE(model.has_value());
  auto saved = save_schedule(db(), *model);
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  auto loaded = load_schedule(db());
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  // The model save_schedule returns equals the one loaded back.
  EXPECT_EQ(**loaded, *saved);
  EXPECT_EQ(schedule_model_to_json(**loaded)["classes"][0][0], "数学");
  // The connection is free again after each call.
  EXPECT_TRUE(db().lock().has_value());
}

}  // namespace
}  // namespace qv::timetable
