/*
 * Tests the reminder store. Covered are the strict timestamp form for reminder times, scheduling
 * that replaces a target's active reminder, claiming due reminders exactly once even across
 * threads, and snoozing, cancelling and listing. Schedule and snooze leave a reminder scheduled or
 * snoozed. claim_due_reminders moves due ones to triggered and stamps last_triggered_at, and
 * cancel moves active ones to cancelled. Table dumps taken before and after refused calls show
 * that validation happens before any write.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "storage/reminders.hpp"
#include "storage/support/storage_fixture.hpp"

namespace qv::storage {
namespace {

using testing::StorageTest;

// kPast and kLater both lie before the current time, so either is due at once, and kLater sorts
// after kPast. kFuture is never due while the tests run.
constexpr const char* kPast = "2020-01-01T00:00:00.000Z";
constexpr const char* kLater = "2021-06-01T12:00:00.000Z";
constexpr const char* kFuture = "2999-01-01T00:00:00.000Z";

class RemindersTest : public StorageTest {
 protected:
  // On failure it records the error code and returns a default Reminder, so the test goes on to
  // its own checks.
  Reminder schedule(const std::string& type, const std::string& id, const std::string& at) {
    auto r = schedule_reminder(*db, type, id, at);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().code);
    return r.value_or(Reminder{});
  }
  Reminder reload(const std::string& id) {
    auto r = get_reminder(*db, id);
    EXPECT_TRUE(r.has_value());
    return r.value_or(Reminder{});
  }
  // A full dump of the reminders table, compared before and after calls that must write nothing.
  std::vector<std::string> dump() {
    auto c = lock();
    return testing::table_dump(c, "reminders");
  }
};

TEST(ReminderTimeForm, OnlyUtcTimesWithMillisecondsAreAccepted) {
  // Accepted: the exact YYYY-MM-DDTHH:MM:SS.mmmZ form on real calendar dates, including leap days
  // in a year divisible by 4 and in one divisible by 400.
  for (const char* ok : {"2026-12-15T08:30:00.123Z", "2024-02-29T23:59:59.999Z", "2000-02-29T00:00:00.000Z",
                         "1999-12-31T23:59:59.000Z"}) {
    EXPECT_TRUE(is_utc_millis_timestamp(ok)) << ok;
    EXPECT_TRUE(check_reminder_time(ok).has_value()) << ok;
  }
  // Refused: missing, short or long milliseconds, offsets, a space or lowercase separator, no Z,
  // month 13 or 0, Feb 29 in a non-leap year and in a century year not divisible by 400, day 31 of
  // a 30-day month, hour 24, minute or second 60, a comma, a sign and a trailing space.
  for (const char* bad : {"", "2026-12-15T08:30:00Z", "2026-12-15T08:30:00.12Z", "2026-12-15T08:30:00.1234Z",
                          "2026-12-15T08:30:00.123+08:00", "2026-12-15T16:30:00.123+0800", "2026-12-15 08:30:00.123Z",
                          "2026-12-15t08:30:00.123z", "2026-12-15T08:30:00.123", "2026-13-01T00:00:00.000Z",
                          "2026-00-10T00:00:00.000Z", "2023-02-29T00:00:00.000Z", "1900-02-29T00:00:00.000Z",
                          "2026-04-31T00:00:00.000Z", "2026-12-15T24:00:00.000Z", "2026-12-15T08:60:00.000Z",
                          "2026-12-15T08:30:60.000Z", "2026-12-15T08:30:00,123Z", "+026-12-15T08:30:00.123Z",
                          "2026-12-15T08:30:00.123Z ", "12/15/2026 08:30"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_utc_millis_timestamp(bad));
    auto checked = check_reminder_time(bad);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code, "INVALID_ARGUMENT");
    EXPECT_EQ(checked.error().message, "提醒时间必须是 UTC 时间，格式为 YYYY-MM-DDTHH:MM:SS.mmmZ。");
  }
  // now_timestamp emits the accepted form, so the current time can be scheduled directly.
  EXPECT_TRUE(is_utc_millis_timestamp(now_timestamp()));
}

// Both schedule and snooze check the time first, and the table dump stays identical.
TEST_F(RemindersTest, OtherTimeFormsAreRefusedBeforeAnythingIsWritten) {
  const Reminder kept = schedule("task", "t1", kFuture);
  const auto before = dump();
  for (const char* bad : {"2026-12-15T16:30:00+08:00", "2026-12-15 08:30", "tomorrow"}) {
    auto scheduled = schedule_reminder(*db, "task", "t1", bad);
    ASSERT_FALSE(scheduled.has_value());
    EXPECT_EQ(scheduled.error().code, "INVALID_ARGUMENT");
    auto snoozed = snooze_reminder(*db, kept.id, bad);
    ASSERT_FALSE(snoozed.has_value());
    EXPECT_EQ(snoozed.error().code, "INVALID_ARGUMENT");
  }
  EXPECT_EQ(dump(), before);
}

TEST_F(RemindersTest, SchedulingAgainCancelsTheTargetsActiveReminder) {
  const Reminder first = schedule("task", "t1", kFuture);
  EXPECT_EQ(first.state, "scheduled");
  EXPECT_FALSE(first.last_triggered_at.has_value());
  EXPECT_EQ(first.created_at, first.updated_at);
  // Ids are 36 characters long.
  EXPECT_EQ(first.id.size(), 36u);
  // Scheduling the same target again cancels the earlier active reminder.
  const Reminder second = schedule("task", "t1", kLater);
  EXPECT_EQ(reload(first.id).state, "cancelled");
  EXPECT_EQ(reload(second.id).state, "scheduled");
  // Another target is left alone.
  const Reminder other = schedule("task", "t2", kFuture);
  EXPECT_EQ(reload(second.id).state, "scheduled");
  EXPECT_EQ(reload(other.id).state, "scheduled");

  std::string json;
  // lastTriggeredAt is written as null while the reminder has never fired.
  write_reminder(json, first);
  EXPECT_EQ(json, "{\"id\":\"" + first.id + "\",\"targetType\":\"task\",\"targetId\":\"t1\",\"scheduledAt\":\"" +
                      kFuture + "\",\"state\":\"scheduled\",\"lastTriggeredAt\":null,\"createdAt\":\"" +
                      first.created_at + "\",\"updatedAt\":\"" + first.updated_at + "\"}");
}

TEST_F(RemindersTest, ADueReminderIsClaimedOnceAndListedAsTriggered) {
  // A reminder set to now is already due when claimed, because the claim reads the clock later.
  const Reminder at_now = schedule("task", "now", now_timestamp());
  const Reminder past = schedule("task", "past", kPast);
  const Reminder future = schedule("task", "future", kFuture);

  auto claimed = claim_due_reminders(*db);
  QV_ASSERT_OK(claimed);
  ASSERT_EQ(claimed->size(), 2u);
  // Ordered by time, as they were before the claim.
  EXPECT_EQ((*claimed)[0], past);
  EXPECT_EQ((*claimed)[1], at_now);

  // Claimed reminders are triggered, so a second claim finds nothing.
  auto second = claim_due_reminders(*db);
  QV_ASSERT_OK(second);
  EXPECT_TRUE(second->empty());

  auto list = list_reminders(*db);
  QV_ASSERT_OK(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, past.id);
  EXPECT_EQ((*list)[0].state, "triggered");
  ASSERT_TRUE((*list)[0].last_triggered_at.has_value());
  // One timestamp is used for both the trigger time and updated_at.
  EXPECT_EQ((*list)[0].updated_at, *(*list)[0].last_triggered_at);
  EXPECT_EQ((*list)[1].id, at_now.id);
  EXPECT_EQ((*list)[1].state, "triggered");
  EXPECT_EQ((*list)[2], future);
}

// Each round, four threads race for 12 due reminders, over 25 rounds, for 300 reminders in all.
TEST_F(RemindersTest, ConcurrentClaimsHandOutEachReminderExactlyOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  constexpr int kDuePerRound = 12;
  std::set<std::string> expected;
  std::multiset<std::string> handed_out;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kDuePerRound; ++i) {
      expected.insert(schedule("task", "r" + std::to_string(round) + "-" + std::to_string(i), kPast).id);
    }
    std::atomic<int> ready{0};
    std::vector<std::vector<Reminder>> got(kThreads);
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // A spin barrier makes all threads call claim at nearly the same moment, so their claims
        // overlap.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        auto r = claim_due_reminders(*db);
        if (r) {
          got[t] = std::move(*r);
        } else {
          errors[t] = r.error().code;
        }
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
      // No claim may fail, for example on a locked database.
      EXPECT_EQ(errors[t], "");
      for (const auto& r : got[t]) handed_out.insert(r.id);
    }
  }
  // The multiset holds duplicates, so equal sizes with equal sets mean each of the 300 ids was
  // handed out once.
  EXPECT_EQ(handed_out.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(handed_out.begin(), handed_out.end()), expected);
  auto c = lock();
  // Every reminder ends up triggered, so none was lost between threads.
  EXPECT_EQ(testing::count_rows(c, "SELECT count(*) FROM reminders WHERE state!='triggered'"), 0);
}

// A triggered reminder can be snoozed. It becomes snoozed, keeps last_triggered_at and, since
// kLater is past, is due again.
TEST_F(RemindersTest, SnoozeMovesAnyReminderAndBringsItDueAgain) {
  const Reminder r = schedule("task", "t1", kPast);
  QV_ASSERT_OK(claim_due_reminders(*db));
  ASSERT_EQ(reload(r.id).state, "triggered");

  auto snoozed = snooze_reminder(*db, r.id, kLater);
  QV_ASSERT_OK(snoozed);
  EXPECT_EQ(snoozed->state, "snoozed");
  EXPECT_EQ(snoozed->scheduled_at, kLater);
  EXPECT_TRUE(snoozed->last_triggered_at.has_value());

  auto again = claim_due_reminders(*db);
  QV_ASSERT_OK(again);
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ((*again)[0].id, r.id);
  // As with any claim, the reminder is returned in its pre-claim state.
  EXPECT_EQ((*again)[0].state, "snoozed");

  // A snoozed reminder in the future is not due.
  QV_ASSERT_OK(snooze_reminder(*db, r.id, kFuture));
  auto none = claim_due_reminders(*db);
  QV_ASSERT_OK(none);
  EXPECT_TRUE(none->empty());

  // An unknown id is reported as FILE_NOT_FOUND and not retryable.
  auto unknown = snooze_reminder(*db, "no-such-id", kLater);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "FILE_NOT_FOUND");
  EXPECT_EQ(unknown.error().message, "提醒不存在。");
  EXPECT_FALSE(unknown.error().retryable);
}

// The return value counts only reminders that were scheduled or snoozed; triggered ones are left
// as they are, so a repeat call returns 0.
TEST_F(RemindersTest, CancelCountsOnlyActiveReminders) {
  auto none = cancel_reminders_of_target(*db, "task", "nobody");
  QV_ASSERT_OK(none);
  EXPECT_EQ(*none, 0u);

  const Reminder triggered = schedule("task", "t1", kPast);
  QV_ASSERT_OK(claim_due_reminders(*db));
  const Reminder active = schedule("task", "t1", kFuture);
  auto cancelled = cancel_reminders_of_target(*db, "task", "t1");
  QV_ASSERT_OK(cancelled);
  EXPECT_EQ(*cancelled, 1u);
  EXPECT_EQ(reload(active.id).state, "cancelled");
  EXPECT_EQ(reload(triggered.id).state, "triggered");
  auto twice = cancel_reminders_of_target(*db, "task", "t1");
  QV_ASSERT_OK(twice);
  EXPECT_EQ(*twice, 0u);
}

// The list holds every state, ordered by scheduled time: the past triggered one first, then the
// cancelled one, then its later replacement.
TEST_F(RemindersTest, ListShowsEveryStateByTime) {
  const Reminder cancelled = schedule("task", "a", "2030-01-01T00:00:00.000Z");
  schedule("task", "a", "2031-01-01T00:00:00.000Z");
  const Reminder triggered = schedule("notification", "n", kPast);
  QV_ASSERT_OK(claim_due_reminders(*db));
  auto list = list_reminders(*db);
  QV_ASSERT_OK(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, triggered.id);
  EXPECT_EQ((*list)[0].state, "triggered");
  EXPECT_EQ((*list)[1].id, cancelled.id);
  EXPECT_EQ((*list)[1].state, "cancelled");
  EXPECT_EQ((*list)[2].state, "scheduled");
  std::string json;
  // An empty list serialises as an empty JSON array.
  write_reminder_list(json, {});
  EXPECT_EQ(json, "[]");
}

TEST_F(RemindersTest, TheOneActiveReminderRuleHoldsAcrossStates) {
  // A notification's triggered reminder does not stop a new one.
  const Reminder old = schedule("notification", "n1", kPast);
  QV_ASSERT_OK(claim_due_reminders(*db));
  const Reminder fresh = schedule("notification", "n1", kFuture);
  EXPECT_EQ(reload(old.id).state, "triggered");
  EXPECT_EQ(reload(fresh.id).state, "scheduled");

  // Snoozing the old one would make two active reminders: refused, nothing changed.
  const auto before = dump();
  // Making the old one snoozed would give the target two active reminders. The database write
  // refuses it as retryable, and the dump proves nothing changed.
  auto snoozed = snooze_reminder(*db, old.id, kLater);
  ASSERT_FALSE(snoozed.has_value());
  EXPECT_EQ(snoozed.error().code, "DATABASE_WRITE_FAILED");
  EXPECT_TRUE(snoozed.error().retryable);
  EXPECT_EQ(dump(), before);
}

TEST_F(RemindersTest, RowsOfOtherTimeFormsAreNotComparedAsText) {
  // An earlier version stored local times with an offset; as text they sort wrongly.
  {
    auto c = lock();
    // Rows with an offset or a space separator are inserted directly, bypassing validation.
    QV_ASSERT_OK(c.exec(
        "INSERT INTO reminders(id,target_type,target_id,scheduled_at,state,created_at,updated_at) VALUES"
        "('legacy-1','task','l1','2020-01-01T08:00:00+08:00','scheduled','2020-01-01T00:00:00.000Z','2020-01-01T00:00:00.000Z'),"
        "('legacy-2','task','l2','2020-01-01 08:00','scheduled','2020-01-01T00:00:00.000Z','2020-01-01T00:00:00.000Z')"));
  }
  const Reminder due = schedule("task", "t1", kPast);
  auto claimed = claim_due_reminders(*db);
  QV_ASSERT_OK(claimed);
  // Only the strictly formatted row is claimed, though the odd rows are scheduled and in the past.
  ASSERT_EQ(claimed->size(), 1u);
  EXPECT_EQ((*claimed)[0].id, due.id);
  EXPECT_EQ(reload("legacy-1").state, "scheduled");
  // Snoozing to a proper time brings such a reminder back into the claims.
  QV_ASSERT_OK(snooze_reminder(*db, "legacy-1", kPast));
  auto again = claim_due_reminders(*db);
  QV_ASSERT_OK(again);
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ((*again)[0].id, "legacy-1");
}

}  // namespace
}  // namespace qv::storage
