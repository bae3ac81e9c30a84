/*
 * Declares the non-teaching record, its JSON writer, its input check and the repository calls on
 * the records table. Each write call takes its fields as separate arguments and returns the stored
 * record; delete returns only a Status.
 */
#pragma once
// Non-teaching work records: what was done, its category, the minutes it took, the day
// and a remark. No search entry and no recycle entry: deletion is final.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/repo_common.hpp"

namespace qv::records {

// Field order matters, because the repository builds this struct positionally from a row.
struct NonTeachingRecord {
  std::string id;
  std::string title;
  std::string category;
  // Between 1 and 1440 for rows written through the calls here.
  std::int64_t duration_minutes = 0;
  std::string record_date;
  // A blank note never reaches storage through these calls; it becomes nullopt.
  std::optional<std::string> note;
  std::string created_at;
  std::string updated_at;
};

void write_non_teaching_record(std::string& out, const NonTeachingRecord& r);

// Stops at the first failing rule, checked in this order: title, category, minutes, date, note.
Status validate_non_teaching_record(std::string_view title, std::string_view category, std::int64_t duration_minutes,
                                    std::string_view record_date, const std::optional<std::string>& note);

// An absent or empty month passes the format check and is bound as an empty string.
Result<std::vector<NonTeachingRecord>> list_non_teaching_records_by_month(Database& db,
                                                                          const std::optional<std::string>& month);
Result<std::vector<NonTeachingRecord>> list_non_teaching_records(Database& db);
Result<NonTeachingRecord> get_non_teaching_record(Database& db, std::string_view id);
Result<NonTeachingRecord> create_non_teaching_record(Database& db, std::string_view title, std::string_view category,
                                                     std::int64_t duration_minutes, std::string_view record_date,
                                                     const std::optional<std::string>& note);
Result<NonTeachingRecord> update_non_teaching_record(Database& db, std::string_view id, std::string_view title,
                                                     std::string_view category, std::int64_t duration_minutes,
                                                     std::string_view record_date,
                                                     const std::optional<std::string>& note);
// Returns not_found when no row had this id.
Status delete_non_teaching_record(Database& db, std::string_view id);
// Adds a record under a phone's id; an existing id keeps its row unchanged.
Result<NonTeachingRecord> import_non_teaching_record(Database& db, std::string_view id, std::string_view title,
                                                     std::string_view category, std::int64_t duration_minutes,
                                                     std::string_view record_date,
                                                     const std::optional<std::string>& note);

}  // namespace qv::records
