/*
 * Stores and reads annotations in the annotations table. Each function locks the database, runs
 * one parameterised statement and maps rows through annotation_from_row. Create and update refuse
 * blank content, write, release the lock and then read the row back through get_annotation, so the
 * caller gets the stored values. Update and delete report NOT_FOUND when no row changed.
 */
#include "records/annotations.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"

namespace qv::records {

namespace {

// A macro, so the WHERE clauses below join it by literal concatenation; its column order is the
// index order annotation_from_row reads.
#define QV_SQL_SELECT "SELECT id, target_type, target_id, content, occurred_at, created_at, updated_at FROM annotations"
constexpr std::string_view kGone = "备注不存在。";

AnnotationRecord annotation_from_row(Row& r) {
  return AnnotationRecord{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.text(6)};
}

Status check_content(std::string_view content) {
  if (text::is_blank(content)) return fail(invalid_argument("备注内容不能为空。"));
  return {};
}

}  // namespace

void write_annotation(std::string& out, const AnnotationRecord& a) {
  json::ObjectWriter w(out);
  w.str("id", a.id)
      .str("targetType", a.target_type)
      .str("targetId", a.target_id)
      .str("content", a.content)
      .str("occurredAt", a.occurred_at)
      .str("createdAt", a.created_at)
      .str("updatedAt", a.updated_at);
  w.end();
}

Result<std::vector<AnnotationRecord>> list_annotations(Database& db, std::string_view target_type,
                                                       std::string_view target_id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  // Newest occurrence first.
  return c->query_all(QV_SQL_SELECT " WHERE target_type=?1 AND target_id=?2 ORDER BY occurred_at DESC",
                      annotation_from_row, target_type, target_id);
}

Result<AnnotationRecord> get_annotation(Database& db, std::string_view id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  return c->query_one(QV_SQL_SELECT " WHERE id=?1", annotation_from_row, id);
}

Result<AnnotationRecord> create_annotation(Database& db, std::string_view target_type, std::string_view target_id,
                                           std::string_view content, const std::optional<std::string>& occurred_at) {
  if (auto ok = check_content(content); !ok) return fail(ok.error());
  const std::string id = new_id();
  // One timestamp fills created_at and updated_at (both ?6) and, when no time is given,
  // occurred_at too.
  const std::string now = now_timestamp();
  {
    // The lock lives only in this block and is released before get_annotation locks again.
    auto c = db.lock();
    if (!c) return fail(c.error());
    auto r = c->run(
        "INSERT INTO annotations(id, target_type, target_id, content, occurred_at, created_at, updated_at) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?6)",
        id, target_type, target_id, content, occurred_at.value_or(now), now);
    if (!r) return fail(r.error());
  }
  return get_annotation(db, id);
}

Result<AnnotationRecord> update_annotation(Database& db, std::string_view id, std::string_view content,
                                           std::string_view occurred_at) {
  if (auto ok = check_content(content); !ok) return fail(ok.error());
  {
    const std::string now = now_timestamp();
    auto c = db.lock();
    if (!c) return fail(c.error());
    auto changed = c->run("UPDATE annotations SET content=?2, occurred_at=?3, updated_at=?4 WHERE id=?1", id, content,
                          occurred_at, now);
    if (!changed) return fail(changed.error());
    // run yields the number of changed rows; 0 means no annotation has this id.
    if (*changed == 0) return fail(not_found(kGone));
  }
  return get_annotation(db, id);
}

Status delete_annotation(Database& db, std::string_view id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  auto changed = c->run("DELETE FROM annotations WHERE id=?1", id);
  if (!changed) return fail(changed.error());
  if (*changed == 0) return fail(not_found(kGone));
  return {};
}

}  // namespace qv::records
