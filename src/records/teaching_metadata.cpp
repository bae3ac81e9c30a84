/*
 * Keeps one teaching-metadata row per file id and converts it to and from JSON with camelCase
 * keys. A read with no stored row returns an unsaved empty record stamped with the current time. A
 * write upserts by file id and returns the stored row reread through get_teaching_metadata.
 */
#include "records/teaching_metadata.hpp"

#include "core/clock.hpp"

namespace qv::records {

namespace {

// A missing key, or one whose value is not a string, gives nullopt. For example, "grade": 3 is
// dropped.
std::optional<std::string> opt_field(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

void write_teaching_metadata(std::string& out, const TeachingMetadata& m) {
  json::ObjectWriter w(out);
  w.str("fileId", m.file_id)
      .opt_str("schoolYear", m.school_year)
      .opt_str("semester", m.semester)
      .opt_str("subject", m.subject)
      .opt_str("grade", m.grade)
      .opt_str("unitName", m.unit_name)
      .opt_str("lessonName", m.lesson_name)
      .str("updatedAt", m.updated_at);
  w.end();
}

TeachingMetadata teaching_metadata_from_json(const Json& o) {
  // fileId and updatedAt default to empty strings when they are absent.
  return TeachingMetadata{opt_field(o, "fileId").value_or(""),
                          opt_field(o, "schoolYear"),
                          opt_field(o, "semester"),
                          opt_field(o, "subject"),
                          opt_field(o, "grade"),
                          opt_field(o, "unitName"),
                          opt_field(o, "lessonName"),
                          opt_field(o, "updatedAt").value_or("")};
}

Result<TeachingMetadata> get_teaching_metadata(Database& db, std::string_view file_id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  // query_opt distinguishes no row from a failed query.
  auto row = c->query_opt(
      "SELECT file_id, school_year, semester, subject, grade, unit_name, lesson_name, updated_at "
      "FROM teaching_metadata WHERE file_id=?1",
      [](Row& r) {
        return TeachingMetadata{r.text(0),     r.opt_text(1), r.opt_text(2), r.opt_text(3),
                                r.opt_text(4), r.opt_text(5), r.opt_text(6), r.text(7)};
      },
      file_id);
  if (!row) return fail(row.error());
  if (*row) return std::move(**row);
  // This record is built in memory only and nothing is written to the database.
  TeachingMetadata empty;
  empty.file_id = std::string(file_id);
  empty.updated_at = now_timestamp();
  return empty;
}

Result<TeachingMetadata> upsert_teaching_metadata(Database& db, const TeachingMetadata& m) {
  // The incoming updated_at is ignored, and the write always stamps the current time.
  const std::string now = now_timestamp();
  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    // On conflict every column except file_id is replaced, so values bound as empty overwrite the
    // stored ones.
    auto r = c->run(
        "INSERT INTO teaching_metadata(file_id, school_year, semester, subject, grade, unit_name, lesson_name, "
        "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(file_id) DO UPDATE SET "
        "school_year=excluded.school_year, semester=excluded.semester, subject=excluded.subject, "
        "grade=excluded.grade, unit_name=excluded.unit_name, lesson_name=excluded.lesson_name, "
        "updated_at=excluded.updated_at",
        m.file_id, m.school_year, m.semester, m.subject, m.grade, m.unit_name, m.lesson_name, now);
    if (!r) return fail(r.error());
  }
  // The row is reread so the caller gets what was stored, including the new timestamp.
  return get_teaching_metadata(db, m.file_id);
}

}  // namespace qv::records
