/*
 * Drives phone sync operations against local record storage. error_of(entity, id, operation,
 * payload) from OperationsFixture applies one operation and returns its error message, which is
 * empty on success. Results are then read back through the records getters or through stored
 * settings. Several rules recur across entities: a create of an existing id succeeds but keeps the
 * stored record, payload checks run before that id check, and a refused operation writes nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/non_teaching.hpp"
#include "records/notifications.hpp"
#include "records/tasks.hpp"
#include "storage/settings.hpp"
#include "sync/record_operations.hpp"
#include "sync/support/operations_fixture.hpp"

namespace qv::sync {
namespace {

// Adds direct database access and settings lookups on top of OperationsFixture.
class RecordOperations : public testing::OperationsFixture {
 public:
  storage::Database& db() { return *workspace_->database; }
  // Returns "<absent>" when the lookup fails or finds no entry, so tests can tell a missing key
  // from a stored JSON null.
  Json setting(std::string_view key) {
    auto entry = storage::get_setting(db(), key);
    if (!entry || !*entry) return Json("<absent>");
    return (*entry)->value;
  }
};

// Due time rules: dueDate plus dueTime gives a timestamp with ":00" seconds; a missing or empty
// dueTime falls back to 23:59; a dueTime without a non-empty dueDate gives no due time.
TEST_F(RecordOperations, TaskDueTimesCreatesAndStatusChanges) {
  struct Due {
    Json payload;
    std::optional<std::string> due_at;
  };
  const std::vector<Due> dues = {
      {{{"title", "a"}, {"dueDate", "2030-01-10"}, {"dueTime", "08:30"}}, "2030-01-10T08:30:00"},
      {{{"title", "b"}, {"dueDate", "2030-01-10"}}, "2030-01-10T23:59:00"},
      {{{"title", "c"}, {"dueDate", "2030-01-10"}, {"dueTime", ""}}, "2030-01-10T23:59:00"},
      {{{"title", "d"}, {"dueTime", "08:30"}}, std::nullopt},
      {{{"title", "e"}, {"dueDate", ""}, {"dueTime", "08:30"}}, std::nullopt},
  };
  // Each case uses its own id, so every create adds a new task rather than hitting the duplicate
  // rule.
  for (std::size_t i = 0; i < dues.size(); ++i) {
    const std::string id = "task-due-" + std::to_string(i);
    ASSERT_EQ(error_of("task", id, "create", dues[i].payload), "") << i;
    auto task = records::get_task(db(), id);
    ASSERT_TRUE(task) << i;
    EXPECT_EQ(task->due_at, dues[i].due_at) << i;
    EXPECT_EQ(task->status, "pending");
  }

  // A second create of the same id changes nothing.
  ASSERT_EQ(error_of("task", "task-1", "create", {{"title", " 备课 "}, {"note", " 第三单元 "}}), "");
  // The second create succeeds without changes: the title stays trimmed to "备课", and the note is
  // kept untrimmed as the description.
  ASSERT_EQ(error_of("task", "task-1", "create", {{"title", "别的"}}), "");
  auto first = records::get_task(db(), "task-1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->content, "备课");
  EXPECT_EQ(first->description, " 第三单元 ");

  // An update writes the material-submission flag as false.
  ASSERT_TRUE(records::update_task(db(), "task-1", "备课", std::nullopt, std::nullopt, true));
  ASSERT_EQ(error_of("task", "task-1", "update", {{"title", "改过"}, {"dueDate", "2030-02-01"}}), "");
  auto updated = records::get_task(db(), "task-1");
  EXPECT_EQ(updated->content, "改过");
  EXPECT_FALSE(updated->is_material_submission);
  EXPECT_EQ(updated->due_at, "2030-02-01T23:59:00");
  EXPECT_FALSE(updated->description);

  // complete and reopen move the status between "completed" and "pending".
  EXPECT_EQ(error_of("task", "task-1", "complete"), "");
  EXPECT_EQ(records::get_task(db(), "task-1")->status, "completed");
  EXPECT_EQ(error_of("task", "task-1", "reopen"), "");
  EXPECT_EQ(records::get_task(db(), "task-1")->status, "pending");

  // Restore needs a recycle-bin entry; a restored task is pending and the bin is empty again.
  EXPECT_EQ(error_of("task", "task-1", "restore"), "回收站中未找到该记录。");
  // After a delete the task counts as missing for update. Restore works once and then finds
  // nothing in the bin.
  EXPECT_EQ(error_of("task", "task-1", "delete"), "");
  EXPECT_EQ(error_of("task", "task-1", "update", {{"title", "x"}}), "待办不存在或已进入回收站。");
  EXPECT_EQ(error_of("task", "task-1", "restore"), "");
  EXPECT_EQ(records::get_task(db(), "task-1")->status, "pending");
  EXPECT_EQ(error_of("task", "task-1", "restore"), "回收站中未找到该记录。");
  // An unknown id gives the same message as a trashed one.
  EXPECT_EQ(error_of("task", "missing", "complete"), "待办不存在或已进入回收站。");
}

// Type mapping: "research" is stored as "teaching_research"; "other", an absent key and a
// non-string value all become "normal"; "meeting" is kept. "Research" is refused, so matching is
// case-sensitive. The text field is stored as the body.
TEST_F(RecordOperations, NotificationTypesCreatesAndTrash) {
  struct Type {
    Json type;  // null: key absent
    std::string stored;  // empty: refused
  };
  const std::vector<Type> types = {
      {"research", "teaching_research"}, {"other", "normal"}, {nullptr, "normal"},
      {5, "normal"},                     {"meeting", "meeting"}, {"Research", ""},
  };
  for (std::size_t i = 0; i < types.size(); ++i) {
    const std::string id = "note-type-" + std::to_string(i);
    Json payload{{"title", "教研通知"}, {"text", "周三下午"}};
    // A null type in the table means the key is left out of the payload entirely.
    if (!types[i].type.is_null()) payload["notificationType"] = types[i].type;
    const std::string error = error_of("notification", id, "create", payload);
    if (types[i].stored.empty()) {
      EXPECT_EQ(error, "通知类型无效。") << i;
      continue;
    }
    ASSERT_EQ(error, "") << i;
    auto stored = records::get_notification(db(), id);
    ASSERT_TRUE(stored) << i;
    EXPECT_EQ(stored->notification_type, types[i].stored) << i;
    EXPECT_EQ(stored->body, "周三下午");
  }

  ASSERT_EQ(error_of("notification", "n-1", "create", {{"title", "原标题"}}), "");
  // The duplicate create reports success, but the original title is kept.
  EXPECT_EQ(error_of("notification", "n-1", "create", {{"title", "新标题"}}), "");
  EXPECT_EQ(records::get_notification(db(), "n-1")->title, "原标题");
  // A whitespace-only title is refused even for an existing id, because payload checks run before
  // the id check.
  EXPECT_EQ(error_of("notification", "n-1", "create", {{"title", " \u3000"}}), "title不能为空。");
  EXPECT_EQ(error_of("notification", "n-1", "update", {{"title", "新标题"}, {"notificationType", "training"}}), "");
  EXPECT_EQ(records::get_notification(db(), "n-1")->notification_type, "training");

  // After delete, update fails. A create of the trashed id still succeeds and changes nothing, so
  // restore brings back "新标题".
  EXPECT_EQ(error_of("notification", "n-1", "delete"), "");
  EXPECT_EQ(error_of("notification", "n-1", "update", {{"title", "x"}}), "通知不存在或已进入回收站。");
  EXPECT_EQ(error_of("notification", "n-1", "create", {{"title", "又一次"}}), "") << "a trashed id stays as it is";
  EXPECT_EQ(error_of("notification", "n-1", "restore"), "");
  EXPECT_EQ(records::get_notification(db(), "n-1")->title, "新标题");
  // Deleting an unknown id gives the generic database-failure message rather than a not-found
  // message.
  EXPECT_EQ(error_of("notification", "nobody", "delete"), "本地数据库操作失败，真实文件未被标记为成功。");
}

// A recording create needs at least one audio attachment: an empty images list without audios is
// refused as not yet transferred. A non-array images or audios value is refused as a format error.
// An audio path outside the workspace root is refused.
TEST_F(RecordOperations, RecordingsNeedTheirAudioAndAuthorisedPaths) {
  EXPECT_EQ(error_of("recording", "rec-1", "create",
                     {{"recordType", "meeting"}, {"title", "例会"}, {"images", Json::array()}}),
            "录音文件尚未传输完成。");
  EXPECT_EQ(error_of("recording", "rec-1", "create", {{"recordType", "meeting"}, {"title", "例会"}, {"images", 5}}),
            "录音图片附件格式无效。");
  EXPECT_EQ(error_of("recording", "rec-1", "create", {{"recordType", "meeting"}, {"title", "例会"}, {"audios", "a"}}),
            "录音音频附件格式无效。");

  // The two audio files differ only in location: one sits under the workspace root, the other
  // under dir_.
  const auto audio = workspace_->root / "录音.m4a";
  testing::write_file(audio, "audio");
  const Json inside = Json::array({{{"id", "a1"}, {"name", "录音.m4a"}, {"path", audio.string()}, {"size", 5}}});
  const auto outside_file = dir_.path() / "outside.m4a";
  testing::write_file(outside_file, "audio");
  const Json outside = Json::array({{{"id", "a2"}, {"name", "x.m4a"}, {"path", outside_file.string()}, {"size", 5}}});
  EXPECT_NE(error_of("recording", "rec-1", "create", {{"recordType", "meeting"}, {"title", "例会"}, {"audios", outside}}),
            "");
  EXPECT_EQ(error_of("recording", "rec-1", "create", {{"recordType", "meeting"}, {"title", "例会"}, {"audios", inside}}),
            "");
  // A second create of rec-1 with a new title and a note succeeds like other duplicate creates.
  EXPECT_EQ(error_of("recording", "rec-1", "create",
                     {{"recordType", "meeting"}, {"title", "例会二"}, {"note", "纪要"}, {"audios", inside}}),
            "");
  // For recordings, a create of an existing id with a different recordType is refused instead of
  // being silently ignored. "lesson" is not an accepted type at all.
  EXPECT_EQ(error_of("recording", "rec-1", "create", {{"recordType", "research"}, {"title", "x"}, {"audios", inside}}),
            "已有记录不允许切换类型。");
  EXPECT_EQ(error_of("recording", "rec-2", "create", {{"recordType", "lesson"}, {"title", "x"}, {"audios", inside}}),
            "记录类型无效。");
}

// A set with items writes two settings: the full list under calendar.customCountdowns.v2, and the
// current entry under calendar.customCountdown.v1. The date "2030-01-10T00:00" is cut to its date
// part.
TEST_F(RecordOperations, CountdownsKeepTheListAndTheCurrentOne) {
  // items: blank names and non-objects are skipped; names and dates are trimmed and cut.
  ASSERT_EQ(error_of("countdown", "cd", "set",
                     {{"items", Json::array({{{"name", " 期末考试 "}, {"date", "2030-01-10T00:00"}},
                                             {{"name", ""}, {"date", "2030-02-01"}},
                                             7})}}),
            "");
  const Json final_exam{{"date", "2030-01-10"}, {"name", "期末考试"}};
  // Only the one valid entry remains after the blank name and the non-object 7 are dropped.
  EXPECT_EQ(setting("calendar.customCountdowns.v2"), Json::array({final_exam}));
  EXPECT_EQ(setting("calendar.customCountdown.v1"), final_exam);

  // An empty or null items list is refused with the same message as a bad single date. The single
  // name/date form needs a zero-padded date in ASCII digits.
  for (const Json& items : {Json::array(), Json(nullptr)})
    EXPECT_EQ(error_of("countdown", "cd", "set", {{"items", items}}), "期待日名称或日期无效。");
  EXPECT_EQ(error_of("countdown", "cd", "set", {{"name", "开学"}, {"date", "2030-1-1"}}), "期待日名称或日期无效。");
  EXPECT_EQ(error_of("countdown", "cd", "set", {{"name", "开学"}, {"date", "2030-01-0一"}}), "期待日名称或日期无效。");
  EXPECT_EQ(error_of("countdown", "cd", "set", {{"date", "2030-09-01"}}), "name不能为空。");
  // None of the refusals above changed the stored list.
  EXPECT_EQ(setting("calendar.customCountdowns.v2"), Json::array({final_exam})) << "refusals write nothing";

  // clear stores an empty list and an explicit null as the current entry, not a missing key.
  ASSERT_EQ(error_of("countdown", "cd", "clear"), "");
  EXPECT_EQ(setting("calendar.customCountdowns.v2"), Json::array());
  EXPECT_EQ(setting("calendar.customCountdown.v1"), Json(nullptr));

  ASSERT_EQ(error_of("countdown", "cd", "set", {{"items", Json::array({{{"name", "旧"}, {"date", "2001-01-01"}}})}}), "");
  EXPECT_EQ(setting("calendar.customCountdown.v1"), Json(nullptr)) << "only past dates: no current countdown";
}

// replace_current_countdown swaps the current entry, meaning the earliest upcoming one relative to
// the last argument, for the new name and date. Past entries are kept, and the result is ordered
// by date. Trace with today 2030-01-01: 中考 (2030-06-20) is current and is replaced by 开学
// (2030-09-01); 元旦 (2020) stays first.
TEST(CountdownLists, ASingleSetReplacesTheCurrentEntry) {
  const Json stored = Json::array({{{"date", "2030-06-20"}, {"name", "中考"}}, {{"date", "2020-01-01"}, {"name", "元旦"}}});
  const Json list = replace_current_countdown(stored, "开学", "2030-09-01", "2030-01-01");
  EXPECT_EQ(list, Json::parse(R"([{"date":"2020-01-01","name":"元旦"},{"date":"2030-09-01","name":"开学"}])"));
  EXPECT_EQ(current_countdown(list, nullptr, "2030-01-01"), (Json{{"date", "2030-09-01"}, {"name", "开学"}}));
  // A stored single object counts as one entry; ties on the date go to the smaller name.
  EXPECT_EQ(replace_current_countdown(Json{{"date", "2031-01-01"}, {"name", "乙"}}, "甲", "2032-01-01", "2030-01-01"),
            Json::parse(R"([{"date":"2032-01-01","name":"甲"}])"));
  const Json tie = Json::array({{{"date", "2031-01-01"}, {"name", "b"}}, {{"date", "2031-01-01"}, {"name", "a"}}});
  EXPECT_EQ(current_countdown(tie, nullptr, "2030-01-01"), (Json{{"date", "2031-01-01"}, {"name", "a"}}));
  // With no list entries, current_countdown falls back to its second argument.
  EXPECT_EQ(current_countdown(Json::array(), Json{{"date", "2031-01-01"}, {"name", "x"}}, "2030-01-01"),
            (Json{{"date", "2031-01-01"}, {"name", "x"}}));
  // countdown_entries_of skips non-object items; with none left, the single object becomes the
  // only entry.
  EXPECT_EQ(countdown_entries_of(Json::array({7}), Json{{"date", "2031-01-01"}, {"name", "y"}}),
            Json::parse(R"([{"date":"2031-01-01","name":"y"}])"));
}

// durationMinutes must be a JSON integer. A missing key, 30.0, "30" and UINT64_MAX are all refused
// as invalid. -5 passes that check but fails the 1 to 1440 range. The minutes are checked before
// the title.
TEST_F(RecordOperations, NonTeachingRecordsReadTheirMinutesStrictly) {
  // A discarded Json is used as the marker for leaving the durationMinutes key out.
  const auto record = [](const Json& minutes) {
    Json r{{"title", "值周"}, {"category", "other"}, {"recordDate", "2030-01-10"}};
    if (!minutes.is_discarded()) r["durationMinutes"] = minutes;
    return Json{{"record", r}};
  };
  struct Case {
    Json payload;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json(nullptr), "非教学记录内容缺失。"},
      {Json{{"other", 1}}, "非教学记录内容缺失。"},
      {record(Json(Json::value_t::discarded)), "非教学花费时间无效。"},
      {record(30.0), "非教学花费时间无效。"},
      {record("30"), "非教学花费时间无效。"},
      {record(Json(18446744073709551615ull)), "非教学花费时间无效。"},
      {record(-5), "花费时间必须在 1 至 1440 分钟之间。"},
      {Json{{"record", {{"durationMinutes", 30}, {"category", "other"}}}}, "title不能为空。"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(error_of("non_teaching_record", "nt-x", "create", cases[i].payload), cases[i].error) << i;

  // The refused creates must not have stored anything.
  auto none = records::list_non_teaching_records(db());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty()) << "refused creates store nothing";

  // A duplicate create keeps the original title, while update replaces title and minutes. A second
  // delete, and an update after delete, report the record as missing.
  ASSERT_EQ(error_of("non_teaching_record", "nt-1", "create", record(30)), "");
  Json other = record(45);
  other["record"]["title"] = "别的";
  EXPECT_EQ(error_of("non_teaching_record", "nt-1", "create", other), "");
  EXPECT_EQ(records::get_non_teaching_record(db(), "nt-1")->title, "值周") << "an existing id keeps its record";
  EXPECT_EQ(error_of("non_teaching_record", "nt-1", "update", other), "");
  auto updated = records::get_non_teaching_record(db(), "nt-1");
  EXPECT_EQ(updated->title, "别的");
  EXPECT_EQ(updated->duration_minutes, 45);
  EXPECT_EQ(error_of("non_teaching_record", "nt-1", "delete"), "");
  EXPECT_EQ(error_of("non_teaching_record", "nt-1", "delete"), "非教学任务记录不存在。");
  EXPECT_EQ(error_of("non_teaching_record", "nt-1", "update", other), "非教学任务记录不存在。");
}

}  // namespace
}  // namespace qv::sync
