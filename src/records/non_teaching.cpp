/*
 * Keeps non-teaching task records in one table with plain columns, no status and no recycle step.
 * Create, update and import all run validate_non_teaching_record first, store the trimmed title
 * and pass the note through stored_note, then read the row back with get_non_teaching_record so
 * callers see the stored values. Update and delete report not_found when no row has the id, while
 * import leaves an existing row as it is.
 */
#include "records/non_teaching.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"
#include "records/record_checks.hpp"

namespace qv::records {

namespace {

#define QV_SQL_SELECT                                                                        \
  "SELECT id, title, category, duration_minutes, record_date, note, created_at, updated_at " \
  "FROM non_teaching_task_records"
// Records from the same day come out newest-created first.
#define QV_SQL_ORDER " ORDER BY record_date DESC, created_at DESC"
constexpr std::string_view kGone = "非教学任务记录不存在。";

NonTeachingRecord record_from_row(Row& r) {
  // Positional: the arguments follow the SELECT column order and must also match the field order
  // of NonTeachingRecord.
  return NonTeachingRecord{r.text(0), r.text(1), r.text(2), r.i64(3), r.text(4), r.opt_text(5), r.text(6), r.text(7)};
}

// An exact, case-sensitive match against the eight accepted category codes; anything else,
// including an empty string, fails.
bool known_category(std::string_view c) {
  for (std::string_view k : {"material_submission", "meeting_training", "duty_inspection", "data_statistics",
                             "activity_organization", "inspection_preparation", "temporary_arrangement", "other"}) {
    if (c == k) return true;
  }
  return false;
}

// A note that is absent or only whitespace is stored as NULL; otherwise the trimmed text is
// stored.
std::optional<std::string> stored_note(const std::optional<std::string>& note) {
  if (!note) return std::nullopt;
  std::string_view t = text::trim(*note);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

void write_non_teaching_record(std::string& out, const NonTeachingRecord& r) {
  json::ObjectWriter w(out);
  w.str("id", r.id)
      .str("title", r.title)
      .str("category", r.category)
      .i64("durationMinutes", r.duration_minutes)
      .str("recordDate", r.record_date)
      .opt_str("note", r.note)
      .str("createdAt", r.created_at)
      .str("updatedAt", r.updated_at);
  w.end();
}

Status validate_non_teaching_record(std::string_view title, std::string_view category, std::int64_t duration_minutes,
                                    std::string_view record_date, const std::optional<std::string>& note) {
  const std::string_view trimmed = text::trim(title);
  if (trimmed.empty()) return fail(invalid_argument("事项名称不能为空。"));
  // The limit counts the Unicode scalar values of the trimmed title, so 120 Chinese characters
  // pass even though they take more bytes.
  if (auto ok = check_text_length("事项名称", trimmed, 120); !ok) return ok;
  if (!known_category(category)) return fail(invalid_argument("任务分类无效。"));
  // Both bounds are inclusive: 1 and 1440 pass, while 0 and 1441 fail.
  if (duration_minutes < 1 || duration_minutes > 1440) {
    return fail(invalid_argument("花费时间必须在 1 至 1440 分钟之间。"));
  }
  if (!is_calendar_date(record_date)) return fail(invalid_argument("记录日期格式无效，请使用 YYYY-MM-DD。"));
  // The length limit applies to the note as given, before stored_note trims it.
  if (note) {
    if (auto ok = check_text_length("补充说明", *note, 500); !ok) return ok;
  }
  return {};
}

Result<std::vector<NonTeachingRecord>> list_non_teaching_records_by_month(Database& db,
                                                                          const std::optional<std::string>& month) {
  // An absent or empty month passes this check; a malformed one fails before the lock is taken.
  if (auto ok = check_month_text("月份", month); !ok) return fail(ok.error());
  auto c = db.lock();
  if (!c) return fail(c.error());
  // substr(record_date,1,7) takes the YYYY-MM prefix of the stored day, and the month text is
  // compared to it exactly.
  return c->query_all(QV_SQL_SELECT " WHERE substr(record_date,1,7)=?1" QV_SQL_ORDER, record_from_row,
                      month.value_or(""));
}

Result<std::vector<NonTeachingRecord>> list_non_teaching_records(Database& db) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  return c->query_all(QV_SQL_SELECT QV_SQL_ORDER, record_from_row);
}

Result<NonTeachingRecord> get_non_teaching_record(Database& db, std::string_view id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  return c->query_one(QV_SQL_SELECT " WHERE id=?1", record_from_row, id);
}

Result<NonTeachingRecord> create_non_teaching_record(Database& db, std::string_view title, std::string_view category,
                                                     std::int64_t duration_minutes, std::string_view record_date,
                                                     const std::optional<std::string>& note) {
  if (auto ok = validate_non_teaching_record(title, category, duration_minutes, record_date, note); !ok) {
    return fail(ok.error());
  }
  const std::string id = new_id();
  const std::string now = now_timestamp();
  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    auto r = c->run(
        "INSERT INTO non_teaching_task_records(id, title, category, duration_minutes, record_date, note, created_at, "
        "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
        id, text::trim(title), category, duration_minutes, record_date, stored_note(note), now);
    if (!r) return fail(r.error());
  }
  return get_non_teaching_record(db, id);
}

Result<NonTeachingRecord> update_non_teaching_record(Database& db, std::string_view id, std::string_view title,
                                                     std::string_view category, std::int64_t duration_minutes,
                                                     std::string_view record_date,
                                                     const std::optional<std::string>& note) {
  if (auto ok = validate_non_teaching_record(title, category, duration_minutes, record_date, note); !ok) {
    return fail(ok.error());
  }
  const std::string now = now_timestamp();
  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    // created_at is left out of the SET list, so an edit keeps the original creation time.
    auto changed = c->run(
        "UPDATE non_teaching_task_records SET title=?2, category=?3, duration_minutes=?4, record_date=?5, note=?6, "
        "updated_at=?7 WHERE id=?1",
        id, text::trim(title), category, duration_minutes, record_date, stored_note(note), now);
    if (!changed) return fail(changed.error());
    // Zero changed rows means no record has this id.
    if (*changed == 0) return fail(not_found(kGone));
  }
  return get_non_teaching_record(db, id);
}

Status delete_non_teaching_record(Database& db, std::string_view id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  // The row is removed outright; nothing in this file keeps a copy.
  auto changed = c->run("DELETE FROM non_teaching_task_records WHERE id=?1", id);
  if (!changed) return fail(changed.error());
  if (*changed == 0) return fail(not_found(kGone));
  return {};
}

Result<NonTeachingRecord> import_non_teaching_record(Database& db, std::string_view id, std::string_view title,
                                                     std::string_view category, std::int64_t duration_minutes,
                                                     std::string_view record_date,
                                                     const std::optional<std::string>& note) {
  // A blank id is rejected before validation, because here the caller supplies the id instead of
  // new_id.
  if (text::trim(id).empty()) return fail(invalid_argument("记录编号不能为空。"));
  if (auto ok = validate_non_teaching_record(title, category, duration_minutes, record_date, note); !ok) {
    return fail(ok.error());
  }
  const std::string now = now_timestamp();
  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    // OR IGNORE turns a clash on an existing id into no change, and the read below then returns
    // that existing row, not the values given.
    auto r = c->run(
        "INSERT OR IGNORE INTO non_teaching_task_records(id, title, category, duration_minutes, record_date, note, "
        "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
        id, text::trim(title), category, duration_minutes, record_date, stored_note(note), now);
    if (!r) return fail(r.error());
  }
  return get_non_teaching_record(db, id);
}

}  // namespace qv::records
