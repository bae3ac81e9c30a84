/*
 * Runs apply_platform_mutations on a real workspace database with mutations written as raw JSON
 * objects keyed by "kind". The executor applies them in order and returns one summary line per
 * mutation; the first failure ends the run with an error code and message, while mutations applied
 * before it stay stored. The fixture pins the process time zone to UTC+8 for the test so local due
 * texts turn into known UTC reminder times, and its helpers read tasks, settings and reminders
 * back through the store modules. Cases cover tasks and their reminders, notifications and their
 * types, countdowns, the personal timetable, meeting records, annotations and the recycle bin.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "copilot/mutation_executor.hpp"
#include "copilot/support/workspace_db.hpp"
#include "records/annotations.hpp"
#include "records/meeting_research.hpp"
#include "records/notifications.hpp"
#include "records/tasks.hpp"
#include "storage/reminders.hpp"
#include "storage/settings.hpp"
#include "support/command_calls.hpp"
#include "timetable/schedule_model.hpp"
#include "timetable/schedule_store.hpp"

namespace qv::copilot {
namespace {

// The local clock runs eight hours ahead of UTC for the whole test, so local due texts
// have known UTC reminder times.
class Executor : public testing::WorkspaceDb {
 public:
  // The earlier TZ is saved so the destructor can restore it. In POSIX zone strings the offset
  // sign is inverted, so "CST-8" is eight hours ahead of UTC; tzset makes the C library read the
  // new value.
  Executor() {
    if (const char* old = std::getenv("TZ")) saved_tz_ = old;
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
  }
  // Restores the earlier TZ, or removes it if there was none, so later tests in the same process
  // see the original zone.
  ~Executor() override {
    if (saved_tz_)
      ::setenv("TZ", saved_tz_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

  Result<PlatformMutationOutcome> apply(std::vector<Json> list) { return apply_platform_mutations(workspace(), list); }
  // Expects success with the applied flag set and returns the summary lines; on failure it returns
  // an empty list so comparisons fail instead of crashing.
  std::vector<std::string> applied(std::vector<Json> list) {
    auto outcome = apply(std::move(list));
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().code + " " + outcome.error().message);
    if (!outcome) return {};
    EXPECT_TRUE(outcome->applied);
    return outcome->summary;
  }
  // Returns "code message" of the error, or "(applied)" when the run succeeded, so the comparison
  // with an expected error fails visibly.
  std::string failure(std::vector<Json> list) {
    auto outcome = apply(std::move(list));
    EXPECT_FALSE(outcome.has_value());
    return outcome ? std::string("(applied)") : outcome.error().code + " " + outcome.error().message;
  }
  // Lists tasks with the given status (pending by default); a read error gives an empty list.
  std::vector<records::TaskRecord> tasks(const char* status = "pending") {
    auto list = records::list_tasks(db(), status);
    return list ? *list : std::vector<records::TaskRecord>{};
  }
  // A failed read and a missing key both give the marker "(absent)".
  Json setting(const char* key) {
    auto entry = storage::get_setting(db(), key);
    if (!entry || !*entry) return Json("(absent)");
    return (*entry)->value;
  }
  std::vector<storage::Reminder> reminders() {
    auto list = storage::list_reminders(db());
    return list ? *list : std::vector<storage::Reminder>{};
  }
  // Creates a pending task straight through the records module, with no due time; returns its id,
  // or an empty string on failure.
  std::string make_task(const char* content = "备课") {
    auto t = records::create_task(db(), content, std::nullopt, std::nullopt, std::nullopt, false);
    return t ? t->id : std::string();
  }

 private:
  // Empty when TZ was unset before the test.
  std::optional<std::string> saved_tz_;
};

// An empty list succeeds with applied false and no summary, and writes nothing, not even the
// countdowns setting.
TEST_F(Executor, AnEmptyListAppliesNothing) {
  auto outcome = apply({});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->applied);
  EXPECT_TRUE(outcome->summary.empty());
  EXPECT_EQ(setting("calendar.customCountdowns.v2"), Json("(absent)"));
}

// The notification is created under its temporary id n-1 before the task that names it, so the
// task keeps that source. A saveHomeroom without state writes a default empty homeroom document,
// and a saveGrades with a null state stores null.
TEST_F(Executor, AppliesAMixedListInOrderWithOneSummaryLineEach) {
  const std::string done = make_task("交教案");
  const std::string gone = make_task("旧待办");
  auto summary = applied({
      Json{{"kind", "notificationCreate"}, {"title", "家长会"}, {"notificationType", " Meeting "}, {"tempId", "n-1"}},
      Json{{"kind", "taskCreate"}, {"content", "准备家长会"}, {"description", "材料"}, {"sourceNotificationId", "n-1"}},
      Json{{"kind", "taskSetStatus"}, {"id", done}},
      Json{{"kind", "taskDelete"}, {"id", gone}},
      Json{{"kind", "saveHomeroom"}},
      Json{{"kind", "saveGrades"}, {"state", nullptr}},
      Json{{"kind", "saveWorkRecords"}, {"state", Json{{"schemaVersion", 1}, {"records", Json::array({"r"})}}}},
  });
  EXPECT_EQ(summary, (std::vector<std::string>{"已收录通知", "已新建待办", "已完成待办", "已删除待办", "已更新班主任数据",
                                               "已更新成绩", "已更新工作记录"}));

  auto notification = records::get_notification(db(), "n-1");
  ASSERT_TRUE(notification.has_value());
  EXPECT_EQ(notification->notification_type, "meeting");
  auto pending = tasks();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].content, "准备家长会");
  EXPECT_EQ(pending[0].description, std::optional<std::string>("材料"));
  EXPECT_EQ(pending[0].source_notification_id, std::optional<std::string>("n-1"));
  EXPECT_EQ(tasks("completed").size(), 1u);
  EXPECT_EQ(tasks("trashed").size(), 1u);
  EXPECT_EQ(setting("homeroom.workspace.v1").dump(), R"({"activeClassId":"","classes":[],"schemaVersion":1})");
  // A null state is stored as null, which differs from the "(absent)" marker of a missing key.
  EXPECT_TRUE(setting("grades.workspace.v1").is_null());
  EXPECT_EQ(setting("work.records.v1").dump(), R"({"records":["r"],"schemaVersion":1})");
}

// Each case runs a valid taskCreate, then the bad mutation, then a saveCountdowns: the error is
// the bad one's, the task before it stays, and the countdowns after it are never written.
TEST_F(Executor, AFailingMutationEndsTheRunAndKeepsWhatWentBefore) {
  struct Case {
    Json bad;
    std::string expected;
  };
  // Kinds match by case (TaskCreate fails); a missing or non-string kind, or a mutation that is
  // not an object, leaves the kind blank in the message. Store errors keep their own codes:
  // deleting a trashed task, blank task content, an invalid meeting record type.
  const Case cases[] = {
      {Json{{"kind", "TaskCreate"}}, "AI_PLATFORM_MUTATION_INVALID 未知的平台变更类型：TaskCreate"},
      {Json{{"content", "x"}}, "AI_PLATFORM_MUTATION_INVALID 未知的平台变更类型："},
      {Json{{"kind", 3}}, "AI_PLATFORM_MUTATION_INVALID 未知的平台变更类型："},
      {Json("taskCreate"), "AI_PLATFORM_MUTATION_INVALID 未知的平台变更类型："},
      {Json(7), "AI_PLATFORM_MUTATION_INVALID 未知的平台变更类型："},
      {Json{{"kind", "taskDelete"}, {"id", "trashed-task"}}, "FILE_NOT_FOUND 待办不存在或已进入回收站。"},
      {Json{{"kind", "taskCreate"}, {"content", "  "}}, "INVALID_ARGUMENT 待办内容不能为空。"},
      {Json{{"kind", "saveSchedule"}}, "AI_PLATFORM_MUTATION_INVALID 课表变更数据无效。"},
      {Json{{"kind", "saveSchedule"}, {"schedule", Json{{"periods", "many"}}}},
       "AI_PLATFORM_MUTATION_INVALID 课表变更数据无效。"},
      {Json{{"kind", "meetingSave"}, {"id", "m-1"}, {"recordType", "seminar"}, {"title", "t"}},
       "INVALID_ARGUMENT 记录类型无效。"},
  };
  // The task is put in the recycle bin so that deleting it again fails with FILE_NOT_FOUND.
  ASSERT_TRUE(records::insert_task_with_id(db(), "trashed-task", "已删", std::nullopt, std::nullopt));
  ASSERT_TRUE(records::trash_task(db(), "trashed-task"));
  std::size_t created = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(failure({Json{{"kind", "taskCreate"}, {"content", "先建的待办"}}, c.bad,
                       Json{{"kind", "saveCountdowns"}, {"items", Json::array()}}}),
              c.expected)
        << c.bad.dump();
    // Every case adds one more pending task from its first mutation, so the count rises by one per
    // case.
    EXPECT_EQ(tasks().size(), ++created) << c.bad.dump();
  }
  EXPECT_EQ(setting("calendar.customCountdowns.v2"), Json("(absent)"));
}

// No status completes the task; "pending" restores it; any other text such as "done" is refused.
TEST_F(Executor, TaskStatusChoosesItsSummaryByTheStatusText) {
  const std::string id = make_task();
  EXPECT_EQ(applied({Json{{"kind", "taskSetStatus"}, {"id", id}}}), std::vector<std::string>{"已完成待办"});
  EXPECT_EQ(applied({Json{{"kind", "taskSetStatus"}, {"id", id}, {"status", "pending"}}}),
            std::vector<std::string>{"已恢复待办"});
  EXPECT_EQ(failure({Json{{"kind", "taskSetStatus"}, {"id", id}, {"status", "done"}}}),
            "INVALID_ARGUMENT 待办状态无效。");
  // After completing, restoring and a refused change, the task is pending again.
  EXPECT_EQ(tasks().size(), 1u);
}

// A due text without a zone is read as local UTC+8 time: 09:00 becomes 01:00Z the same day, and
// 07:30 without seconds becomes 23:30Z the day before; a text already ending in Z is kept. A
// blank, unreadable or impossible date (April 31), or no due time, gives no reminder, yet the task
// is still created.
TEST_F(Executor, ANewTaskGetsAReminderAtItsDueTimeInUtc) {
  struct Case {
    Json due;
    std::optional<std::string> reminder;
  };
  const Case cases[] = {
      {Json("2026-12-16T09:00:00"), "2026-12-16T01:00:00.000Z"},
      {Json("2026-12-16T07:30"), "2026-12-15T23:30:00.000Z"},
      {Json("2026-12-16T09:00:00.000Z"), "2026-12-16T09:00:00.000Z"},
      {Json("   "), std::nullopt},
      {Json("下周"), std::nullopt},  // a time the reminders refuse: the task still stands
      {Json("2026-04-31T09:00"), std::nullopt},
      {Json(nullptr), std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A distinct content per case picks this case's task out of those built up by earlier cases.
    const std::string content = "交材料" + std::to_string(++n);
    Json m = {{"kind", "taskCreate"}, {"content", content}};
    if (!c.due.is_null()) m["dueAt"] = c.due;
    const auto before = reminders().size();
    ASSERT_EQ(applied({m}), std::vector<std::string>{"已新建待办"}) << c.due.dump();
    records::TaskRecord created;
    for (const auto& t : tasks())
      if (t.content == content) created = t;
    // dueAt is stored as given, even when blank or unreadable; it is absent only when none was
    // passed.
    EXPECT_EQ(created.due_at, c.due.is_string() ? std::optional<std::string>(c.due.get<std::string>()) : std::nullopt);
    auto list = reminders();
    if (!c.reminder) {
      EXPECT_EQ(list.size(), before) << c.due.dump();
      continue;
    }
    ASSERT_EQ(list.size(), before + 1) << c.due.dump();
    bool found = false;
    for (const auto& r : list) {
      if (r.target_id != created.id) continue;
      found = true;
      EXPECT_EQ(r.target_type, "task");
      EXPECT_EQ(r.scheduled_at, *c.reminder);
      EXPECT_EQ(r.state, "scheduled");
    }
    EXPECT_TRUE(found) << c.due.dump();
  }
}

// The source id is kept only for a notification that exists, even one in the recycle bin (n-old);
// an unknown id and a blank id are dropped.
TEST_F(Executor, ATaskKeepsItsSourceOnlyWhenTheNotificationExists) {
  ASSERT_TRUE(records::insert_notification_with_id(db(), "n-old", "旧通知", "normal", std::nullopt));
  ASSERT_TRUE(records::trash_notification(db(), "n-old"));
  applied({Json{{"kind", "taskCreate"}, {"content", "a"}, {"sourceNotificationId", "nobody"}},
           Json{{"kind", "taskCreate"}, {"content", "b"}, {"sourceNotificationId", "n-old"}},
           Json{{"kind", "taskCreate"}, {"content", "c"}, {"sourceNotificationId", "  "}}});
  for (const auto& t : tasks()) {
    if (t.content == "b")
      EXPECT_EQ(t.source_notification_id, std::optional<std::string>("n-old"));
    else
      EXPECT_EQ(t.source_notification_id, std::nullopt) << t.content;
  }
}

// Words map onto five categories: meeting, teaching_research, training, competition and normal.
// Matching trims and ignores case; a lone 会 stays normal while 师德培训会 becomes training, and a
// category name passes through as it is.
TEST_F(Executor, NotificationTypeWordsBecomeTheFiveCategories) {
  const std::pair<const char*, const char*> cases[] = {
      {" Meeting ", "meeting"}, {"家长会议", "meeting"},         {"议会", "meeting"},
      {"会", "normal"},         {"教研活动", "teaching_research"}, {"RESEARCH", "teaching_research"},
      {"培训", "training"},     {"师德培训会", "training"},       {"作文比赛", "competition"},
      {"竞赛", "competition"},  {"行政", "normal"},               {"Admin", "normal"},
      {"", "normal"},           {"随便", "normal"},               {"teaching_research", "teaching_research"},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(normalize_notification_type(word), expected) << word;
}

// A temporary id that already exists leaves the stored notification unchanged, though the summary
// still reports it; a blank temporary id makes the store generate a 36-character id, the length of
// a hyphenated UUID text.
TEST_F(Executor, ANotificationIsCreatedUnderItsTemporaryIdOnce) {
  ASSERT_TRUE(records::insert_notification_with_id(db(), "n-1", "原标题", "normal", std::string("原文")));
  EXPECT_EQ(applied({Json{{"kind", "notificationCreate"}, {"title", "新标题"}, {"tempId", "n-1"}},
                     Json{{"kind", "notificationCreate"}, {"title", "另一条"}, {"tempId", "  "}, {"body", "正文"}}}),
            (std::vector<std::string>{"已收录通知", "已收录通知"}));
  auto list = records::list_notifications(db(), std::nullopt);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  for (const auto& n : *list) {
    if (n.id == "n-1") {
      EXPECT_EQ(n.title, "原标题");
    } else {
      EXPECT_EQ(n.title, "另一条");
      EXPECT_EQ(n.body, std::optional<std::string>("正文"));
      EXPECT_EQ(n.notification_type, "normal");
      EXPECT_EQ(n.id.size(), 36u);
    }
  }
}

// saveCountdowns stores the items under the v2 key and their first entry under the v1 key. Missing
// items store [], an empty list stores null as the first entry, and a non-array value is stored as
// given with a null first entry.
TEST_F(Executor, CountdownsStoreTheListAndItsFirstEntry) {
  struct Case {
    Json items;  // discarded: no "items" member
    std::string list, single;
  };
  const Case cases[] = {
      {Json(Json::value_t::discarded), "[]", "null"},
      {Json::array(), "[]", "null"},
      {Json::array({Json{{"date", "2020-01-01"}, {"name", "旧"}}, Json{{"date", "2030-01-01"}, {"name", "新"}}}),
       R"([{"date":"2020-01-01","name":"旧"},{"date":"2030-01-01","name":"新"}])", R"({"date":"2020-01-01","name":"旧"})"},
      {Json{{"name", "x"}}, R"({"name":"x"})", "null"},
  };
  for (const auto& c : cases) {
    Json m = {{"kind", "saveCountdowns"}};
    if (!c.items.is_discarded()) m["items"] = c.items;
    EXPECT_EQ(applied({m}), std::vector<std::string>{"已更新期待日"});
    EXPECT_EQ(setting("calendar.customCountdowns.v2").dump(), c.list);
    EXPECT_EQ(setting("calendar.customCountdown.v1").dump(), c.single);
  }
}

// A valid model round-trips through the timetable store; a cell of 201 characters is refused, with
// the store's INVALID_ARGUMENT code as the error's prefix.
TEST_F(Executor, ATimetableIsStoredThroughTheTimetableStore) {
  timetable::ScheduleModel model;
  model.schema_version = 1;
  model.periods = {{"08:00", "08:45", "morning", std::nullopt}, {"09:00", "09:45", "morning", std::nullopt}};
  model.classes = {{"初一（3）班", "", "", "", ""}, {"", "", "", "", ""}};
  EXPECT_EQ(applied({Json{{"kind", "saveSchedule"}, {"schedule", timetable::schedule_model_to_json(model)}}}),
            std::vector<std::string>{"已更新个人课表"});
  auto stored = timetable::load_schedule(db());
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->classes.at(0).at(0), "初一（3）班");

  model.classes[0][0] = std::string(201, 'x');
  EXPECT_EQ(failure({Json{{"kind", "saveSchedule"}, {"schedule", timetable::schedule_model_to_json(model)}}}).rfind(
                "INVALID_ARGUMENT", 0),
            0u);
}

// meetingSave updates m-1 and creates m-2 with type meeting; annotationUpdate replaces the content
// and restamps occurred_at in local time with a +08:00 offset; annotationCreate adds a note on a
// new target.
TEST_F(Executor, MeetingsAnnotationsAndTheRecycleBin) {
  records::MeetingResearchAttachment photo{"img-1", "白板.png", "attachments/白板.png", 12, std::nullopt, std::nullopt};
  ASSERT_TRUE(records::save_meeting_research_record(db(), "m-1", "meeting", "教研会", "旧纪要", {photo}, {}));
  auto note = records::create_annotation(db(), "file", "f-1", "旧备注", std::string("2020-01-01T00:00:00.000Z"));
  ASSERT_TRUE(note.has_value());

  EXPECT_EQ(applied({Json{{"kind", "meetingSave"}, {"id", "m-1"}, {"title", "教研会"}, {"content", "新纪要"}},
                     Json{{"kind", "meetingSave"}, {"id", "m-2"}, {"title", "新会"}},
                     Json{{"kind", "annotationUpdate"}, {"id", note->id}, {"content", "新备注"}},
                     Json{{"kind", "annotationCreate"}, {"targetId", "f-2"}, {"content", "另一条"}}}),
            (std::vector<std::string>{"已保存会议/教研记录", "已保存会议/教研记录", "已更新上课备注", "已添加上课备注"}));
  auto kept = records::get_meeting_research_record(db(), "m-1");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->content, "新纪要");
  // The existing attachment survives because this save names no attachment lists.
  ASSERT_EQ(kept->images.size(), 1u);  // a save without attachment lists keeps the stored ones
  EXPECT_EQ(kept->images[0].id, "img-1");
  auto fresh = records::get_meeting_research_record(db(), "m-2");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->record_type, "meeting");

  auto updated = records::get_annotation(db(), note->id);
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->content, "新备注");
  EXPECT_NE(updated->occurred_at, "2020-01-01T00:00:00.000Z");
  EXPECT_EQ(updated->occurred_at.substr(updated->occurred_at.size() - 6), "+08:00");
  auto others = records::list_annotations(db(), "file", "f-2");
  ASSERT_TRUE(others.has_value());
  ASSERT_EQ(others->size(), 1u);

  EXPECT_EQ(applied({Json{{"kind", "meetingDelete"}, {"id", "m-2"}}, Json{{"kind", "annotationDelete"}, {"id", note->id}}}),
            (std::vector<std::string>{"已删除会议/教研记录", "已删除上课备注"}));
  // The restore mutation takes the recycle bin entry's id, not the record's id, so the entry id is
  // looked up by item_id.
  const Json entry = qv::testing::query_scalar(db(), "SELECT id FROM recycle_bin_entries WHERE item_id=?1", "m-2");
  ASSERT_TRUE(entry.is_string());
  EXPECT_EQ(applied({Json{{"kind", "recycleRestore"}, {"id", entry}}}), std::vector<std::string>{"已从回收站恢复"});
  auto restored = records::get_meeting_research_record(db(), "m-2");
  ASSERT_TRUE(restored.has_value());
  // After restore, the record is back with status active.
  EXPECT_EQ(restored->status, "active");
}

}  // namespace
}  // namespace qv::copilot
