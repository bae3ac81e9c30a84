/*
 * Declares the annotation record, its JSON writer and the list, get, create, update and delete
 * calls over a Database.
 */
#pragma once
// Dated remarks attached to a target named by kind and id (the interface attaches them
// to managed files). Deletion is final.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/repo_common.hpp"

namespace qv::records {

// Fields in the select's column order; the three times are kept as the stored text.
struct AnnotationRecord {
  std::string id;
  std::string target_type;
  std::string target_id;
  std::string content;
  std::string occurred_at;
  std::string created_at;
  std::string updated_at;
};

void write_annotation(std::string& out, const AnnotationRecord& a);

Result<std::vector<AnnotationRecord>> list_annotations(Database& db, std::string_view target_type,
                                                       std::string_view target_id);
Result<AnnotationRecord> get_annotation(Database& db, std::string_view id);
// Without occurred_at the creation time is used; the result is the row as read back.
Result<AnnotationRecord> create_annotation(Database& db, std::string_view target_type, std::string_view target_id,
                                           std::string_view content, const std::optional<std::string>& occurred_at);
// Replaces content and occurred time of an existing annotation; NOT_FOUND for an unknown id.
Result<AnnotationRecord> update_annotation(Database& db, std::string_view id, std::string_view content,
                                           std::string_view occurred_at);
Status delete_annotation(Database& db, std::string_view id);

}  // namespace qv::records
