#pragma once
// The teaching classification of a managed file: one row per file record, removed with
// it by the schema's cascade. A file without one reads as an empty classification.
#include <optional>
#include <string>
#include <string_view>

#include "records/repo_common.hpp"

namespace qv::records {

struct TeachingMetadata {
  std::string file_id;
  std::optional<std::string> school_year;
  std::optional<std::string> semester;
  std::optional<std::string> subject;
  std::optional<std::string> grade;
  std::optional<std::string> unit_name;
  std::optional<std::string> lesson_name;
  std::string updated_at;
};

void write_teaching_metadata(std::string& out, const TeachingMetadata& m);
// From the command's checked argument object (every key present, absent ones null).
TeachingMetadata teaching_metadata_from_json(const Json& object);

Result<TeachingMetadata> get_teaching_metadata(Database& db, std::string_view file_id);
// Replaces all six values at once; the stored time is always the server's.
Result<TeachingMetadata> upsert_teaching_metadata(Database& db, const TeachingMetadata& metadata);

}  // namespace qv::records
