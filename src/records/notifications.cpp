/*
 * Stores school notifications and reads each one back with its effective category: the category
 * column, or the type column when category is NULL. Create and insert_notification_with_id share
 * check_input and insert_row, which keep type and category in step through stored_type; update
 * writes both columns the same way. Only active notifications can be updated or trashed. Trashing
 * cascades to the tasks made from the notification and to pending reminders in one transaction,
 * with a single recycle entry.
 */
#include "records/notifications.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"
#include "records/recycle_writes.hpp"

namespace qv::records {

namespace {

#define QV_SQL_SELECT \
  "SELECT id, title, COALESCE(category,type), body, saved_at, created_at, updated_at, status FROM notifications"
// Shared by update and trash, which cannot tell a missing id from one already trashed.
constexpr std::string_view kGone = "通知不存在或已进入回收站。";

NotificationRecord notification_from_row(Row& r) {
  return NotificationRecord{r.text(0), r.text(1), r.text(2), r.opt_text(3), r.text(4), r.text(5), r.text(6), r.text(7)};
}

Status check_input(std::string_view title, std::string_view category) {
  // is_blank rejects whitespace-only titles, but the title is stored as given, untrimmed.
  if (text::is_blank(title)) return fail(invalid_argument("通知标题不能为空。"));
  if (category != "normal" && category != "meeting" && category != "training" && category != "competition" &&
      category != "teaching_research") {
    return fail(invalid_argument("通知类型无效。"));
  }
  return {};
}

// The type column cannot hold "competition": such a notice is stored as a normal one
// with its category beside it.
std::string_view stored_type(std::string_view category) { return category == "competition" ? "normal" : category; }

Status insert_row(Database& db, std::string_view id, std::string_view title, std::string_view category,
                  const std::optional<std::string>& body) {
  const std::string now = now_timestamp();
  auto c = db.lock();
  if (!c) return fail(c.error());
  auto r = c->run(
      "INSERT INTO notifications(id, title, type, category, body, saved_at, created_at, updated_at, status) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?6, ?6, 'active')",
      id, title, stored_type(category), category, body, now);
  if (!r) return fail(r.error());
  return {};
}

}  // namespace

void write_notification(std::string& out, const NotificationRecord& n) {
  json::ObjectWriter w(out);
  w.str("id", n.id)
      .str("title", n.title)
      .str("notificationType", n.notification_type)
      .opt_str("body", n.body)
      .str("savedAt", n.saved_at)
      .str("createdAt", n.created_at)
      .str("updatedAt", n.updated_at)
      .str("status", n.status);
  w.end();
}

Result<std::vector<NotificationRecord>> list_notifications(Database& db, const std::optional<std::string>& category) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  // A nullopt category binds NULL, so ?1 IS NULL lets every active notification through; otherwise
  // only rows whose effective category equals it match.
  return c->query_all(QV_SQL_SELECT
                      " WHERE status='active' AND (?1 IS NULL OR COALESCE(category,type)=?1) ORDER BY saved_at DESC",
                      notification_from_row, category);
}

Result<NotificationRecord> get_notification(Database& db, std::string_view id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  // There is no status filter, so a trashed notification is still returned by id.
  return c->query_one(QV_SQL_SELECT " WHERE id=?1", notification_from_row, id);
}

Result<NotificationRecord> create_notification(Database& db, std::string_view title, std::string_view category,
                                               const std::optional<std::string>& body) {
  if (auto ok = check_input(title, category); !ok) return fail(ok.error());
  const std::string id = new_id();
  if (auto ok = insert_row(db, id, title, category, body); !ok) return fail(ok.error());
  return get_notification(db, id);
}

Result<NotificationRecord> update_notification(Database& db, std::string_view id, std::string_view title,
                                               std::string_view category, const std::optional<std::string>& body) {
  if (auto ok = check_input(title, category); !ok) return fail(ok.error());
  {
    const std::string now = now_timestamp();
    auto c = db.lock();
    if (!c) return fail(c.error());
    auto changed = c->run(
        "UPDATE notifications SET title=?2, type=?3, category=?4, body=?5, updated_at=?6 "
        "WHERE id=?1 AND status='active'",
        id, title, stored_type(category), category, body, now);
    if (!changed) return fail(changed.error());
    if (*changed == 0) return fail(not_found(kGone));
  }
  return get_notification(db, id);
}

Status trash_notification(Database& db, std::string_view id) {
  // Read first, in any status, for the title and type that the recycle entry records; the active
  // check happens in the guarded UPDATE.
  auto notification = get_notification(db, id);
  if (!notification) return fail(notification.error());
  const std::string bundle_id = new_id();
  const std::string entry_id = new_id();
  const std::string now = now_timestamp();
  std::string metadata;
  {
    json::ObjectWriter w(metadata);
    w.str("type", notification->notification_type);
    w.end();
  }
  auto c = db.lock();
  if (!c) return fail(c.error());
  return c->transaction([&](Connection& tx) -> Status {
    auto changed =
        tx.run("UPDATE notifications SET status='trashed', updated_at=?2 WHERE id=?1 AND status='active'", id, now);
    if (!changed) return fail(changed.error());
    if (*changed == 0) return fail(not_found(kGone));
    // Tasks already trashed are left alone, so their updated_at is not touched again.
    auto tasks =
        tx.run("UPDATE tasks SET status='trashed', updated_at=?2 WHERE source_notification_id=?1 AND status!='trashed'",
               id, now);
    if (!tasks) return fail(tasks.error());
    // Only scheduled or snoozed reminders are cancelled, whether they belong to the notification
    // itself or to any task whose source is this notification.
    auto reminders = tx.run(
        "UPDATE reminders SET state='cancelled', updated_at=?2 WHERE state IN ('scheduled','snoozed') AND "
        "((target_type='notification' AND target_id=?1) OR "
        "(target_type='task' AND target_id IN (SELECT id FROM tasks WHERE source_notification_id=?1)))",
        id, now);
    if (!reminders) return fail(reminders.error());
    // One entry stands for the notification; the tasks and reminders changed above get no entries
    // of their own.
    return insert_record_recycle_entry(tx,
                                       {entry_id, bundle_id, "notification", id, notification->title, now, metadata});
  });
}

Result<bool> notification_exists(Database& db, std::string_view id) {
  // A blank id answers false without a query.
  if (text::is_blank(id)) return false;
  auto c = db.lock();
  if (!c) return fail(c.error());
  auto count = c->query_one(
      "SELECT COUNT(*) FROM notifications WHERE id=?1", [](Row& r) { return r.i64(0); }, id);
  if (!count) return fail(count.error());
  // Counts rows in any status, so a trashed notification still exists.
  return *count > 0;
}

Result<NotificationRecord> insert_notification_with_id(Database& db, std::string_view id, std::string_view title,
                                                       std::string_view category,
                                                       const std::optional<std::string>& body) {
  if (text::is_blank(id)) return fail(invalid_argument("通知编号不能为空。"));
  // Input is checked before the lookup, so an invalid title or category fails even when the id is
  // already stored.
  if (auto ok = check_input(title, category); !ok) return fail(ok.error());
  // A found row of any status is returned as it is; only when the lookup does not succeed is the
  // row inserted and read back.
  if (auto existing = get_notification(db, id)) return existing;
  if (auto ok = insert_row(db, id, title, category, body); !ok) return fail(ok.error());
  return get_notification(db, id);
}

}  // namespace qv::records
