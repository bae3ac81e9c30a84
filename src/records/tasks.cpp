/*
 * Reads and writes task rows. Every write stamps updated_at with now_timestamp and returns the row
 * reread through get_task. Edits and status changes skip trashed rows and report them as not
 * found. Completing or trashing a task cancels its active reminders in the same transaction as the
 * row change, and trashing also records a recycle entry. list_tasks_json writes rows straight into
 * JSON text instead of building records first.
 */
#include "records/tasks.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"
#include "records/recycle_writes.hpp"

namespace qv::records {

namespace {

// Column order must match the indexes 0 to 9 read by task_from_row.
#define QV_SQL_SELECT                                                                                 \
  "SELECT id, content, description, status, due_at, source_notification_id, is_material_submission, " \
  "completed_at, created_at, updated_at FROM tasks"
constexpr std::string_view kGone = "待办不存在或已进入回收站。";

TaskRecord task_from_row(Row& r) {
  // The nullable columns are read as optionals and is_material_submission as a flag.
  return TaskRecord{r.text(0),     r.text(1), r.opt_text(2), r.text(3), r.opt_text(4),
                    r.opt_text(5), r.flag(6), r.opt_text(7), r.text(8), r.text(9)};
}

Status check_content(std::string_view content) {
  // Whitespace-only content counts as blank and is rejected.
  if (text::is_blank(content)) return fail(invalid_argument("待办内容不能为空。"));
  return {};
}

Status insert_task(Database& db, std::string_view id, std::string_view content,
                   const std::optional<std::string>& description, const std::optional<std::string>& due_at,
                   const std::optional<std::string>& source_notification_id, bool material, std::string_view now) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  // A new task is always pending with completed_at unset. ?7 is bound once for both timestamps.
  auto r = c->run(
      "INSERT INTO tasks(id, content, description, status, due_at, source_notification_id, is_material_submission, "
      "created_at, updated_at) VALUES(?1, ?2, ?3, 'pending', ?4, ?5, ?6, ?7, ?7)",
      id, content, description, due_at, source_notification_id, material, now);
  if (!r) return fail(r.error());
  return {};
}

}  // namespace

// Task lists run to thousands of records: the keys are written as fixed text instead of
// being escaped one by one.
void write_task(std::string& out, const TaskRecord& t) {
  // An absent value is written as a JSON null, not as an empty string.
  auto opt = [&out](const std::optional<std::string>& v) {
    if (v) {
      json::append_string(out, *v);
    } else {
      out += "null";
    }
  };
  out += "{\"id\":";
  json::append_string(out, t.id);
  out += ",\"content\":";
  json::append_string(out, t.content);
  out += ",\"description\":";
  opt(t.description);
  out += ",\"status\":";
  json::append_string(out, t.status);
  out += ",\"dueAt\":";
  opt(t.due_at);
  out += ",\"sourceNotificationId\":";
  opt(t.source_notification_id);
  // The boolean is appended as literal text, so no value escaping is needed.
  out += t.is_material_submission ? ",\"isMaterialSubmission\":true" : ",\"isMaterialSubmission\":false";
  out += ",\"completedAt\":";
  opt(t.completed_at);
  out += ",\"createdAt\":";
  json::append_string(out, t.created_at);
  out += ",\"updatedAt\":";
  json::append_string(out, t.updated_at);
  out.push_back('}');
}

Result<std::vector<TaskRecord>> list_tasks(Database& db, std::string_view status) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  // Tasks are listed newest first by created_at.
  return c->query_all(QV_SQL_SELECT " WHERE status=?1 ORDER BY created_at DESC", task_from_row, status);
}

Result<JsonText> list_tasks_json(Database& db, std::string_view status) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  // Sized up front: a long list then grows its text without copying it again and again.
  auto count = c->query_one(
      "SELECT COUNT(*) FROM tasks WHERE status=?1", [](Row& r) { return r.i64(0); }, status);
  if (!count) return fail(count.error());
  auto st = c->prepare(QV_SQL_SELECT " WHERE status=?1 ORDER BY created_at DESC");
  if (!st) return fail(st.error());
  st->bind(1, status);
  JsonText out;
  // Example: 10 rows reserve 10*384+2 = 3842 bytes. The +2 covers the brackets.
  out.text.reserve(static_cast<std::size_t>(*count) * 384 + 2);
  out.text.push_back('[');
  // first is true only on the first pass, so commas go only between objects.
  for (bool first = true;; first = false) {
    auto more = st->step();
    if (!more) return fail(more.error());
    // step returns false once no rows remain.
    if (!*more) break;
    Row row(*st);
    const TaskRecord task = task_from_row(row);
    // The row's error is checked after the conversion, because a column read can fail while the
    // record is being filled.
    if (row.error()) return fail(*row.error());
    if (!first) out.text.push_back(',');
    write_task(out.text, task);
  }
  out.text.push_back(']');
  return out;
}

Result<TaskRecord> get_task(Database& db, std::string_view id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  // The lookup does not filter on status, so trashed tasks are found too.
  return c->query_one(QV_SQL_SELECT " WHERE id=?1", task_from_row, id);
}

Result<TaskRecord> create_task(Database& db, std::string_view content, const std::optional<std::string>& description,
                               const std::optional<std::string>& due_at,
                               const std::optional<std::string>& source_notification_id, bool is_material_submission) {
  // The content check runs before an id is minted or any write is made.
  if (auto ok = check_content(content); !ok) return fail(ok.error());
  const std::string id = new_id();
  const std::string now = now_timestamp();
  if (auto ok = insert_task(db, id, content, description, due_at, source_notification_id, is_material_submission, now);
      !ok) {
    return fail(ok.error());
  }
  return get_task(db, id);
}

Result<TaskRecord> update_task(Database& db, std::string_view id, std::string_view content,
                               const std::optional<std::string>& description, const std::optional<std::string>& due_at,
                               bool is_material_submission) {
  if (auto ok = check_content(content); !ok) return fail(ok.error());
  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    const std::string now = now_timestamp();
    auto changed = c->run(
        "UPDATE tasks SET content=?2, description=?3, due_at=?4, is_material_submission=?5, updated_at=?6 "
        "WHERE id=?1 AND status!='trashed'",
        id, content, description, due_at, is_material_submission, now);
    if (!changed) return fail(changed.error());
    if (*changed == 0) return fail(not_found(kGone));
  }
  return get_task(db, id);
}

Result<TaskRecord> set_task_status(Database& db, std::string_view id, std::string_view status) {
  // Only completed and pending are accepted here. Moving a task to the trash goes through
  // trash_task.
  if (status != "completed" && status != "pending") return fail(invalid_argument("待办状态无效。"));
  const bool completing = status == "completed";
  const std::string now = now_timestamp();
  // Completing sets completed_at to now. Returning to pending writes an empty optional to clear
  // it.
  const std::optional<std::string> completed_at = completing ? std::optional<std::string>(now) : std::nullopt;
  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    auto done = c->transaction([&](Connection& tx) -> Status {
      auto changed =
          tx.run("UPDATE tasks SET status=?2, completed_at=?3, updated_at=?4 WHERE id=?1 AND status!='trashed'", id,
                 status, completed_at, now);
      if (!changed) return fail(changed.error());
      if (*changed == 0) return fail(not_found(kGone));
      // Reminders are cancelled only when completing, inside the same transaction as the update.
      if (completing) return cancel_active_reminders(tx, "task", id, now);
      return {};
    });
    if (!done) return fail(done.error());
  }
  return get_task(db, id);
}

Status trash_task(Database& db, std::string_view id) {
  // The task is read before the transaction so that its content can title the recycle entry. An
  // unknown id fails here.
  auto task = get_task(db, id);
  if (!task) return fail(task.error());
  const std::string now = now_timestamp();
  const std::string entry_id = new_id();
  // Every trash gets a fresh bundle id, so each trashed task forms a bundle of its own.
  const std::string bundle_id = new_id();
  auto c = db.lock();
  if (!c) return fail(c.error());
  return c->transaction([&](Connection& tx) -> Status {
    auto changed =
        tx.run("UPDATE tasks SET status='trashed', updated_at=?2 WHERE id=?1 AND status!='trashed'", id, now);
    if (!changed) return fail(changed.error());
    if (*changed == 0) return fail(not_found(kGone));
    if (auto ok = cancel_active_reminders(tx, "task", id, now); !ok) return ok;
    // The entry records the task's content, the trash time, and an empty JSON object as its
    // payload.
    return insert_record_recycle_entry(tx, {entry_id, bundle_id, "task", id, task->content, now, "{}"});
  });
}

Result<TaskRecord> insert_task_with_id(Database& db, std::string_view id, std::string_view content,
                                       const std::optional<std::string>& description,
                                       const std::optional<std::string>& due_at) {
  // An explicit id must not be blank, because it becomes the primary key as given.
  if (text::is_blank(id)) return fail(invalid_argument("待办编号不能为空。"));
  if (auto ok = check_content(content); !ok) return fail(ok.error());
  // Any lookup failure, not-found included, leads on to the insert.
  if (auto existing = get_task(db, id)) return existing;
  const std::string now = now_timestamp();
  // Synced tasks carry no source notification and are never material submissions.
  if (auto ok = insert_task(db, id, content, description, due_at, std::nullopt, false, now); !ok) {
    return fail(ok.error());
  }
  return get_task(db, id);
}

}  // namespace qv::records
