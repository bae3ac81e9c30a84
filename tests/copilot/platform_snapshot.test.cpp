/*
 * Tests build_platform_snapshot, which reads a workspace database and one clock reading into the
 * single JSON document the copilot sees. That document holds stored setting documents, the
 * normalised timetable, task, notification and recycle lists, and clock texts. The Snapshot
 * fixture extends WorkspaceDb and pins TZ to UTC for its lifetime, so UTC time points built by
 * at() give known local texts. Tests seed data through the records and timetable APIs or raw SQL
 * via exec and store_setting_text, then compare fields of the built document.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "copilot/platform_snapshot.hpp"
#include "copilot/support/workspace_db.hpp"
#include "records/annotations.hpp"
#include "records/notifications.hpp"
#include "records/tasks.hpp"
#include "timetable/schedule_store.hpp"

namespace qv::copilot {
namespace {

using namespace std::chrono;

// Local time follows UTC for the test's run, so clock readings have known local texts.
class Snapshot : public testing::WorkspaceDb {
 public:
  // Saves any previous TZ before overwriting it so the destructor can restore it. The tzset call
  // makes the C library reread the variable.
  Snapshot() {
    if (const char* old = std::getenv("TZ")) saved_tz_ = old;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // Restores the saved zone, or unsets TZ when none was set, so later tests run under the original
  // zone.
  ~Snapshot() override {
    if (saved_tz_)
      ::setenv("TZ", saved_tz_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  // Adds the hour, minute and second to midnight UTC of the day. Under TZ=UTC this equals the
  // local reading.
  static system_clock::time_point at(year_month_day day, hours h, minutes m, seconds s = seconds{0}) {
    return system_clock::time_point{sys_days{day} + h + m + s};
  }
  // Defaults to 2026-09-01 10:05:00. On failure the EXPECT records the error message and a null
  // Json is returned so the test can continue.
  Json build(system_clock::time_point now = at(2026y / 9 / 1, hours{10}, minutes{5})) {
    auto snapshot = build_platform_snapshot(db(), now);
    EXPECT_TRUE(snapshot.has_value()) << (snapshot ? "" : snapshot.error().message);
    return snapshot ? *snapshot : Json();
  }

 private:
  // Empty when TZ was unset before the fixture ran.
  std::optional<std::string> saved_tz_;
};

// With nothing stored, the settings documents get defaults, the schedule has schemaVersion 0, and
// lists are empty. The 7 seconds appear in "now" but not in "time", and 2026-09-01 is a Tuesday,
// hence 周二.
TEST_F(Snapshot, AFreshWorkspaceHasTheDefaultDocumentsAndEmptyLists) {
  Json s = build(at(2026y / 9 / 1, hours{10}, minutes{5}, seconds{7}));
  const Json expected = Json::parse(R"({
    "annotations": [], "countdowns": [], "grades": {"exams": [], "schemaVersion": 3},
    "homeroom": {"activeClassId": "", "classes": [], "schemaVersion": 1},
    "meetings": [], "notifications": [], "now": "2026-09-01 10:05:07", "recycle": [],
    "schedule": {"classes": [], "lunch": [], "lunchEnd": "", "lunchStart": "", "morningReading": [],
                 "morningReadingEnd": "", "morningReadingStart": "", "periods": [], "schemaVersion": 0,
                 "showMorningReading": false, "showSaturday": false, "showSunday": false},
    "tasks": [], "time": "10:05", "timezone": "local", "today": "2026-09-01", "weekday": "周二",
    "workRecords": {"records": [], "schemaVersion": 1}})");
  EXPECT_EQ(s, expected) << s.dump();
  // Written as a free-form value: keys in byte order.
  EXPECT_EQ(json::free_text(s).rfind("{\"annotations\":[],\"countdowns\":[],\"grades\":", 0), 0u);
}

TEST_F(Snapshot, StoredDocumentsPassThroughAsStoredAndUnreadableOnesAreNull) {
  // Each setting key feeds one field: countdowns, workRecords, homeroom and grades. Any parseable
  // JSON passes through even in an unexpected shape (an object for countdowns, an array for
  // grades), while unparseable text becomes null.
  store_setting_text("calendar.customCountdowns.v2", R"({"odd":"shape"})");
  store_setting_text("work.records.v1", "{not json");
  store_setting_text("homeroom.workspace.v1", R"({"schemaVersion":1,"activeClassId":"c1","classes":[{"id":"c1"}]})");
  store_setting_text("grades.workspace.v1", "[1,2]");
  Json s = build();
  EXPECT_EQ(s["countdowns"], Json::parse(R"({"odd":"shape"})"));
  EXPECT_TRUE(s["workRecords"].is_null());
  EXPECT_EQ(s["homeroom"]["activeClassId"], "c1");
  EXPECT_EQ(s["grades"], Json::parse("[1,2]"));
}

// A saved schedule arrives with schemaVersion 1, a non-empty periods list and the same 12 keys as
// the default document.
TEST_F(Snapshot, StoredTimetableArrivesNormalised) {
  timetable::ScheduleModel model;
  model.show_saturday = true;
  ASSERT_TRUE(timetable::save_schedule(db(), model).has_value());
  Json s = build();
  EXPECT_EQ(s["schedule"]["schemaVersion"], 1);
  EXPECT_EQ(s["schedule"]["showSaturday"], true);
  EXPECT_FALSE(s["schedule"]["periods"].empty());
  EXPECT_EQ(s["schedule"].size(), 12u);
}

TEST_F(Snapshot, DamagedTimetableFailsTheBuild) {
  // Unlike unreadable settings, which become null, an unparseable timetable row fails the whole
  // build with SCHEDULE_DATA_INVALID.
  exec("INSERT INTO schedule_state VALUES(1,1,'{broken','t','t')");
  auto snapshot = build_platform_snapshot(db(), system_clock::now());
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error().code, "SCHEDULE_DATA_INVALID");
}

TEST_F(Snapshot, PendingTasksComeFirstNewestFirstAndTrashedOnesNever) {
  // Creates a task and then rewrites its created_at through SQL, so the ordering below depends on
  // chosen stamps rather than creation speed.
  auto make = [&](const char* content, const char* created) {
    auto task = records::create_task(db(), content, std::nullopt, std::nullopt, std::nullopt, false);
    EXPECT_TRUE(task.has_value());
    exec("UPDATE tasks SET created_at='" + std::string(created) + "' WHERE id='" + task->id + "'");
    return task->id;
  };
  const std::string done_new = make("done-new", "2026-09-09T00:00:00.000Z");
  make("pending-old", "2026-01-01T00:00:00.000Z");
  make("pending-new", "2026-05-01T00:00:00.000Z");
  const std::string trashed = make("trashed", "2026-06-01T00:00:00.000Z");
  const std::string done_old = make("done-old", "2026-02-01T00:00:00.000Z");
  ASSERT_TRUE(records::set_task_status(db(), done_new, "completed").has_value());
  ASSERT_TRUE(records::set_task_status(db(), done_old, "completed").has_value());
  ASSERT_TRUE(records::trash_task(db(), trashed).has_value());

  Json s = build();
  std::vector<std::string> order;
  for (const Json& t : s["tasks"]) order.push_back(t["content"]);
  // Pending tasks precede completed ones, each group newest created_at first, and the trashed task
  // is left out.
  EXPECT_EQ(order, (std::vector<std::string>{"pending-new", "pending-old", "done-new", "done-old"}));
  const Json& first = s["tasks"][0];
  for (const char* key : {"id", "content", "description", "status", "dueAt", "sourceNotificationId",
                          "isMaterialSubmission", "completedAt", "createdAt", "updatedAt"}) {
    EXPECT_TRUE(first.contains(key)) << key;
  }
  // The trashed task is in the recycle list instead.
  ASSERT_EQ(s["recycle"].size(), 1u);
  EXPECT_EQ(s["recycle"][0]["itemId"], trashed);
}

// The notification's type comes out under the notificationType key beside its title.
TEST_F(Snapshot, NotificationsAreListedWithTheirRecordKeys) {
  ASSERT_TRUE(records::create_notification(db(), "教研活动", "teaching_research", std::string("周三下午")).has_value());
  Json s = build();
  ASSERT_EQ(s["notifications"].size(), 1u);
  EXPECT_EQ(s["notifications"][0]["title"], "教研活动");
  EXPECT_EQ(s["notifications"][0]["notificationType"], "teaching_research");
}

// Each case checks that the date, full text, minute text and weekday agree for one instant.
TEST_F(Snapshot, ClockFieldsComeFromOneLocalReading) {
  struct Case {
    system_clock::time_point now;
    const char *today, *now_text, *time, *weekday;
  };
  // The first two cases straddle midnight, so date and weekday both change between 23:59:59 on a
  // Sunday and 00:00:01 on Monday. The time text drops seconds.
  const Case cases[] = {
      {at(2026y / 9 / 6, hours{23}, minutes{59}, seconds{59}), "2026-09-06", "2026-09-06 23:59:59", "23:59", "周日"},
      {at(2026y / 9 / 7, hours{0}, minutes{0}, seconds{1}), "2026-09-07", "2026-09-07 00:00:01", "00:00", "周一"},
      {at(2026y / 9 / 5, hours{8}, minutes{30}), "2026-09-05", "2026-09-05 08:30:00", "08:30", "周六"},
  };
  for (const Case& c : cases) {
    Json s = build(c.now);
    EXPECT_EQ(s["today"], c.today);
    EXPECT_EQ(s["now"], c.now_text);
    EXPECT_EQ(s["time"], c.time);
    EXPECT_EQ(s["weekday"], c.weekday);
  }
}

TEST_F(Snapshot, AnnotationsAreAlwaysEmpty) {
  auto task = records::create_task(db(), "备课", std::nullopt, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(task.has_value());
  auto note = records::create_annotation(db(), "task", task->id, "记得带教案", std::nullopt);
  ASSERT_TRUE(note.has_value()) << note.error().message;
  // This overload takes no clock argument. An annotation exists on a task, yet the annotations
  // list stays empty and the timezone text is "local".
  Json s = build_platform_snapshot(workspace()).value();
  EXPECT_EQ(s["annotations"], Json::array());
  EXPECT_EQ(s["timezone"], "local");
}

}  // namespace
}  // namespace qv::copilot
