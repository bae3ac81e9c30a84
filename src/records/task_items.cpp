/*
 * Stores a task's sub-items and material items, each in its own table keyed by task_id and ordered
 * by sort_order. An add checks that the task exists through get_task, computes the next position
 * under one lock, inserts the row under another, and then rereads it. A change or delete runs a
 * single statement and turns zero affected rows into not-found. Every write returns the stored row
 * reread through the matching get function.
 */
#include "records/task_items.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"
#include "records/tasks.hpp"

namespace qv::records {

namespace {

// Column order must match the indexes read by subitem_from_row, and the material macro must match
// material_from_row in the same way.
#define QV_SQL_SUBITEM_SELECT \
  "SELECT id, task_id, content, is_done, sort_order, created_at, updated_at FROM task_subitems"
#define QV_SQL_MATERIAL_SELECT \
  "SELECT id, task_id, name, is_ready, note, sort_order, created_at, updated_at FROM task_materials"
constexpr std::string_view kNoSubitem = "子项不存在。";
constexpr std::string_view kNoMaterial = "材料项不存在。";

TaskSubitem subitem_from_row(Row& r) {
  return TaskSubitem{r.text(0), r.text(1), r.text(2), r.flag(3), r.i64(4), r.text(5), r.text(6)};
}

TaskMaterial material_from_row(Row& r) {
  // The note is the one nullable column, and it is read as an optional.
  return TaskMaterial{r.text(0), r.text(1), r.text(2), r.flag(3), r.opt_text(4), r.i64(5), r.text(6), r.text(7)};
}

// The next free position of a task's list: one past the largest, 0 for an empty list.
Result<std::int64_t> next_position(Database& db, std::string_view sql, std::string_view task_id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  return c->query_one(
      sql, [](Row& r) { return r.i64(0); }, task_id);
}

// A database error passes straight through. Zero affected rows become not_found carrying the given
// message, so callers can tell a missing id from a failure.
Status changed_one(const Result<std::int64_t>& changed, std::string_view missing) {
  if (!changed) return fail(changed.error());
  if (*changed == 0) return fail(not_found(missing));
  return {};
}

}  // namespace

void write_subitem(std::string& out, const TaskSubitem& s) {
  // ObjectWriter chains camelCase keys, and end() closes the object.
  json::ObjectWriter w(out);
  w.str("id", s.id)
      .str("taskId", s.task_id)
      .str("content", s.content)
      .boolean("isDone", s.is_done)
      .i64("sortOrder", s.sort_order)
      .str("createdAt", s.created_at)
      .str("updatedAt", s.updated_at);
  w.end();
}

void write_material(std::string& out, const TaskMaterial& m) {
  json::ObjectWriter w(out);
  w.str("id", m.id)
      .str("taskId", m.task_id)
      .str("name", m.name)
      .boolean("isReady", m.is_ready)
      .opt_str("note", m.note)
      .i64("sortOrder", m.sort_order)
      .str("createdAt", m.created_at)
      .str("updatedAt", m.updated_at);
  w.end();
}

Result<std::vector<TaskSubitem>> list_task_subitems(Database& db, std::string_view task_id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  // Items come back in sort_order, ascending.
  return c->query_all(QV_SQL_SUBITEM_SELECT " WHERE task_id=?1 ORDER BY sort_order ASC", subitem_from_row, task_id);
}

Result<TaskSubitem> get_task_subitem(Database& db, std::string_view id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  return c->query_one(QV_SQL_SUBITEM_SELECT " WHERE id=?1", subitem_from_row, id);
}

Result<TaskSubitem> add_task_subitem(Database& db, std::string_view task_id, std::string_view content) {
  // Blank content is rejected before any database access.
  if (text::is_blank(content)) return fail(invalid_argument("子项内容不能为空。"));
  // get_task matches on id in any status, so items can be added to a task whatever its status.
  if (auto task = get_task(db, task_id); !task) return fail(task.error());
  const std::string id = new_id();
  const std::string now = now_timestamp();
  // Example: existing orders 0, 1 and 4 give 5. No items gives COALESCE(-1)+1, which is 0.
  auto position =
      next_position(db, "SELECT COALESCE(MAX(sort_order), -1) + 1 FROM task_subitems WHERE task_id=?1", task_id);
  if (!position) return fail(position.error());
  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    // A new item starts not done. ?5 is bound once, so created_at equals updated_at.
    auto r = c->run(
        "INSERT INTO task_subitems(id, task_id, content, is_done, sort_order, created_at, updated_at) "
        "VALUES(?1, ?2, ?3, 0, ?4, ?5, ?5)",
        id, task_id, content, *position, now);
    if (!r) return fail(r.error());
  }
  // The item is reread under a fresh lock so the caller gets the row exactly as stored.
  return get_task_subitem(db, id);
}

Result<TaskSubitem> set_task_subitem_done(Database& db, std::string_view id, bool done) {
  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    // The timestamp is taken while the lock is held, and updated_at is bumped on every call, even
    // when done is unchanged.
    const std::string now = now_timestamp();
    auto ok = changed_one(c->run("UPDATE task_subitems SET is_done=?2, updated_at=?3 WHERE id=?1", id, done, now),
                          kNoSubitem);
    if (!ok) return fail(ok.error());
  }
  return get_task_subitem(db, id);
}

Status delete_task_subitem(Database& db, std::string_view id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  // Deleting an unknown id is reported as not found, not as success.
  return changed_one(c->run("DELETE FROM task_subitems WHERE id=?1", id), kNoSubitem);
}

Result<std::vector<TaskMaterial>> list_task_materials(Database& db, std::string_view task_id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  return c->query_all(QV_SQL_MATERIAL_SELECT " WHERE task_id=?1 ORDER BY sort_order ASC", material_from_row, task_id);
}

Result<TaskMaterial> get_task_material(Database& db, std::string_view id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  return c->query_one(QV_SQL_MATERIAL_SELECT " WHERE id=?1", material_from_row, id);
}

Result<TaskMaterial> add_task_material(Database& db, std::string_view task_id, std::string_view name,
                                       const std::optional<std::string>& note) {
  if (text::is_blank(name)) return fail(invalid_argument("材料名称不能为空。"));
  // The task check, position query and insert follow the same order as add_task_subitem.
  if (auto task = get_task(db, task_id); !task) return fail(task.error());
  const std::string id = new_id();
  const std::string now = now_timestamp();
  auto position =
      next_position(db, "SELECT COALESCE(MAX(sort_order), -1) + 1 FROM task_materials WHERE task_id=?1", task_id);
  if (!position) return fail(position.error());
  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    auto r = c->run(
        "INSERT INTO task_materials(id, task_id, name, is_ready, note, sort_order, created_at, updated_at) "
        "VALUES(?1, ?2, ?3, 0, ?4, ?5, ?6, ?6)",
        id, task_id, name, note, *position, now);
    if (!r) return fail(r.error());
  }
  return get_task_material(db, id);
}

Result<TaskMaterial> update_task_material(Database& db, std::string_view id, std::string_view name,
                                          const std::optional<std::string>& note) {
  // Both name and note are overwritten with the values passed in, and a blank name is refused
  // first.
  if (text::is_blank(name)) return fail(invalid_argument("材料名称不能为空。"));
  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    const std::string now = now_timestamp();
    auto ok = changed_one(
        c->run("UPDATE task_materials SET name=?2, note=?3, updated_at=?4 WHERE id=?1", id, name, note, now),
        kNoMaterial);
    if (!ok) return fail(ok.error());
  }
  return get_task_material(db, id);
}

Result<TaskMaterial> set_task_material_ready(Database& db, std::string_view id, bool ready) {
  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    const std::string now = now_timestamp();
    // Only the ready flag and updated_at change. The name and note stay as they are.
    auto ok = changed_one(c->run("UPDATE task_materials SET is_ready=?2, updated_at=?3 WHERE id=?1", id, ready, now),
                          kNoMaterial);
    if (!ok) return fail(ok.error());
  }
  return get_task_material(db, id);
}

Status delete_task_material(Database& db, std::string_view id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  // The material row is removed and nothing is touched on the owning task.
  return changed_one(c->run("DELETE FROM task_materials WHERE id=?1", id), kNoMaterial);
}

}  // namespace qv::records
