#pragma once
// The recycle entry a record trash writes, inside the trash's own transaction: a new
// bundle of its own, empty paths, no size.
#include <string_view>

#include "records/repo_common.hpp"

namespace qv::records {

struct RecordRecycleRow {
  std::string_view id;
  std::string_view bundle_id;
  std::string_view item_type;
  std::string_view item_id;
  std::string_view display_name;
  std::string_view deleted_at;
  std::string_view metadata_json;
};

inline Status insert_record_recycle_entry(Connection& c, const RecordRecycleRow& row) {
  auto r = c.run(
      "INSERT INTO recycle_bin_entries(id, bundle_id, item_type, item_id, display_name, original_path, recycle_path, "
      "deleted_at, metadata_json, size_bytes) VALUES(?1, ?2, ?3, ?4, ?5, '', '', ?6, ?7, NULL)",
      row.id, row.bundle_id, row.item_type, row.item_id, row.display_name, row.deleted_at, row.metadata_json);
  if (!r) return fail(r.error());
  return {};
}

// Active reminders of one target become cancelled.
inline Status cancel_active_reminders(Connection& c, std::string_view target_type, std::string_view target_id,
                                      std::string_view now) {
  auto r = c.run(
      "UPDATE reminders SET state='cancelled', updated_at=?3 WHERE target_type=?1 AND target_id=?2 "
      "AND state IN ('scheduled','snoozed')",
      target_type, target_id, now);
  if (!r) return fail(r.error());
  return {};
}

}  // namespace qv::records
