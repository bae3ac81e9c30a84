/*
 * Stores reminders and hands the due ones to the caller. Writes that take a time check it with
 * check_reminder_time first, then take the connection through db.lock() and run their SQL.
 * Scheduling and claiming each use a transaction so that their two steps land together. A reminder
 * moves from scheduled or snoozed to triggered (by a claim) or cancelled (by rescheduling or
 * cancelling). Rows are read through one column list with map_reminder and written as JSON by
 * write_reminder.
 */
#include "storage/reminders.hpp"

#include "core/clock.hpp"
#include "core/json.hpp"

namespace qv::storage {

namespace {

// The column order is the index order that map_reminder reads. The trailing space lets select_sql
// append a FROM clause directly.
constexpr std::string_view kColumns =
    "SELECT id,target_type,target_id,scheduled_at,state,last_triggered_at,created_at,updated_at ";

// Rows written before times were checked may hold other forms; the claim compares only
// texts of the one form whose text order is time order.
constexpr std::string_view kUtcMillisGlob =
    "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'";

std::string select_sql(std::string_view rest) {
  std::string s(kColumns);
  s += rest;
  return s;
}

// last_triggered_at is the only column read as optional; it stays null until a claim sets it.
Reminder map_reminder(Row& row) {
  Reminder r;
  r.id = row.text(0);
  r.target_type = row.text(1);
  r.target_id = row.text(2);
  r.scheduled_at = row.text(3);
  r.state = row.text(4);
  r.last_triggered_at = row.opt_text(5);
  r.created_at = row.text(6);
  r.updated_at = row.text(7);
  return r;
}

// The writers call this overload on the connection they already hold. They reread the row under
// the same lock, so the reminder they return is the row they just stored.
Result<Reminder> get_reminder(Connection& c, std::string_view id) {
  static const std::string sql = select_sql("FROM reminders WHERE id=?1");
  return c.query_one(sql, map_reminder, id);
}

// Parses exactly n ASCII digits, starting at from, into value. The caller must keep from + n
// within s; is_utc_millis_timestamp does this by checking the length first. Example:
// digits("2026-12", 5, 2, v) sets v to 12.
bool digits(std::string_view s, std::size_t from, std::size_t n, int& value) {
  value = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// month must already lie in 1..12 because it indexes kDays. Gregorian rule: 2024 and 2000 give
// February 29 days, while 1900 and 2026 give 28.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

void write_reminder(std::string& out, const Reminder& r) {
  json::ObjectWriter w(out);
  w.str("id", r.id)
      .str("targetType", r.target_type)
      .str("targetId", r.target_id)
      .str("scheduledAt", r.scheduled_at)
      .str("state", r.state)
      .opt_str("lastTriggeredAt", r.last_triggered_at)
      .str("createdAt", r.created_at)
      .str("updatedAt", r.updated_at);
  w.end();
}

void write_reminder_list(std::string& out, const std::vector<Reminder>& list) {
  json::append_list(out, list, [](std::string& o, const Reminder& r) { write_reminder(o, r); });
}

bool is_utc_millis_timestamp(std::string_view t) {
  // 2026-12-15T08:30:00.123Z
  if (t.size() != 24) return false;
  // The separators sit at fixed positions, with digits everywhere between them. Example:
  // "2026-02-29T00:00:00.000Z" passes this step but fails the day check, because 2026 is not a
  // leap year. A second value of 60 is also refused.
  if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != '.' || t[23] != 'Z') {
    return false;
  }
  int year, month, day, hour, minute, second, millis;
  if (!digits(t, 0, 4, year) || !digits(t, 5, 2, month) || !digits(t, 8, 2, day) || !digits(t, 11, 2, hour) ||
      !digits(t, 14, 2, minute) || !digits(t, 17, 2, second) || !digits(t, 20, 3, millis)) {
    return false;
  }
  // The short-circuit order keeps days_in_month from ever seeing a month outside 1..12.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  return hour <= 23 && minute <= 59 && second <= 59;
}

Status check_reminder_time(std::string_view text) {
  if (is_utc_millis_timestamp(text)) return {};
  return fail(app_error("INVALID_ARGUMENT", "提醒时间必须是 UTC 时间，格式为 YYYY-MM-DDTHH:MM:SS.mmmZ。", false));
}

Result<Reminder> schedule_reminder(Database& db, std::string_view target_type, std::string_view target_id,
                                   std::string_view scheduled_at) {
  // The time is checked before an id is made or the lock is taken, so a bad time writes nothing.
  if (auto ok = check_reminder_time(scheduled_at); !ok) return fail(ok.error());
  const std::string id = new_id();
  const std::string now = now_timestamp();
  auto c = db.lock();
  if (!c) return fail(c.error());
  // Cancelling the target's active reminders and inserting the new one in a single transaction
  // keeps at most one active reminder per target.
  auto done = c->transaction([&](Connection& tx) -> Status {
    auto cancelled = tx.run(
        "UPDATE reminders SET state='cancelled',updated_at=?3 "
        "WHERE target_type=?1 AND target_id=?2 AND state IN ('scheduled','snoozed')",
        target_type, target_id, now);
    if (!cancelled) return fail(cancelled.error());
    // created_at and updated_at both receive the same now (?5).
    auto inserted = tx.run(
        "INSERT INTO reminders(id,target_type,target_id,scheduled_at,state,created_at,updated_at) "
        "VALUES(?1,?2,?3,?4,'scheduled',?5,?5)",
        id, target_type, target_id, scheduled_at, now);
    if (!inserted) return fail(inserted.error());
    return {};
  });
  if (!done) return fail(done.error());
  return get_reminder(*c, id);
}

Result<Reminder> snooze_reminder(Database& db, std::string_view id, std::string_view scheduled_at) {
  if (auto ok = check_reminder_time(scheduled_at); !ok) return fail(ok.error());
  auto c = db.lock();
  if (!c) return fail(c.error());
  // The update matches by id alone, with no state filter. A changed-row count of 0 therefore means
  // only an unknown id, which is reported as FILE_NOT_FOUND.
  auto changed = c->run("UPDATE reminders SET scheduled_at=?2,state='snoozed',updated_at=?3 WHERE id=?1", id,
                        scheduled_at, now_timestamp());
  if (!changed) return fail(changed.error());
  if (*changed == 0) return fail(app_error("FILE_NOT_FOUND", "提醒不存在。", false));
  return get_reminder(*c, id);
}

Result<std::uint64_t> cancel_reminders_of_target(Database& db, std::string_view target_type,
                                                 std::string_view target_id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  auto changed = c->run(
      "UPDATE reminders SET state='cancelled',updated_at=?3 "
      "WHERE target_type=?1 AND target_id=?2 AND state IN ('scheduled','snoozed')",
      target_type, target_id, now_timestamp());
  if (!changed) return fail(changed.error());
  // This is the number of rows cancelled; it is 0 when the target had no active reminder.
  return static_cast<std::uint64_t>(*changed);
}

Result<std::vector<Reminder>> claim_due_reminders(Database& db) {
  // The glob keeps out legacy texts whose text order is not time order. Example: "2026-9-01…"
  // sorts after "2026-10-…" because '9' > '1'. Such a row would otherwise look not yet due in
  // October.
  static const std::string due_sql = [] {
    std::string rest = "FROM reminders WHERE state IN ('scheduled','snoozed') AND scheduled_at<=?1 AND scheduled_at GLOB ";
    rest += kUtcMillisGlob;
    rest += " ORDER BY scheduled_at";
    return select_sql(rest);
  }();
  const std::string now = now_timestamp();
  auto c = db.lock();
  if (!c) return fail(c.error());
  // The select and the marking run in one transaction under the lock. A reminder read as due is
  // therefore triggered before any other claim can read it.
  return c->transaction([&](Connection& tx) -> Result<std::vector<Reminder>> {
    auto due = tx.query_all(due_sql, map_reminder, now);
    if (!due) return fail(due.error());
    // When nothing is due, the empty list is returned without preparing the update.
    if (due->empty()) return due;
    // The statement is prepared once and reused for each id. Its state filter turns the update
    // into a no-op for a row that has already moved on.
    auto mark = tx.prepare(
        "UPDATE reminders SET state='triggered',last_triggered_at=?2,updated_at=?2 "
        "WHERE id=?1 AND state IN ('scheduled','snoozed')");
    if (!mark) return fail(mark.error());
    for (const Reminder& r : *due) {
      // Both parameters are rebound on each round. now is the same for the whole claim, so all
      // reminders in one claim share one last_triggered_at.
      mark->bind(1, r.id).bind(2, now);
      for (;;) {
        auto step = mark->step();
        if (!step) return fail(step.error());
        if (!*step) break;
      }
      // The statement is reset so that the next bind and step run it afresh.
      if (auto reset = mark->reset(); !reset) return fail(reset.error());
    }
    return due;
  });
}

Result<Reminder> get_reminder(Database& db, std::string_view id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  return get_reminder(*c, id);
}

Result<std::vector<Reminder>> list_reminders(Database& db) {
  // Reminders with the same scheduled_at have no fixed order.
  static const std::string sql = select_sql("FROM reminders ORDER BY scheduled_at");
  auto c = db.lock();
  if (!c) return fail(c.error());
  return c->query_all(sql, map_reminder);
}

}  // namespace qv::storage
