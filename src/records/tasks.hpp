#pragma once
// Tasks (待办): pending, completed or trashed. Trashing writes one recycle entry of its
// own bundle and cancels the task's active reminders in the same transaction.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/repo_common.hpp"

namespace qv::records {

struct TaskRecord {
  std::string id;
  std::string content;
  std::optional<std::string> description;
  std::string status;
  std::optional<std::string> due_at;
  std::optional<std::string> source_notification_id;
  bool is_material_submission = false;
  std::optional<std::string> completed_at;
  std::string created_at;
  std::string updated_at;
};

void write_task(std::string& out, const TaskRecord& task);

Result<std::vector<TaskRecord>> list_tasks(Database& db, std::string_view status);
// The same list written straight into a JSON array, one row at a time (the command's
// reply: no list of records is built first).
Result<JsonText> list_tasks_json(Database& db, std::string_view status);
Result<TaskRecord> get_task(Database& db, std::string_view id);
Result<TaskRecord> create_task(Database& db, std::string_view content, const std::optional<std::string>& description,
                               const std::optional<std::string>& due_at,
                               const std::optional<std::string>& source_notification_id, bool is_material_submission);
Result<TaskRecord> update_task(Database& db, std::string_view id, std::string_view content,
                               const std::optional<std::string>& description, const std::optional<std::string>& due_at,
                               bool is_material_submission);
Result<TaskRecord> set_task_status(Database& db, std::string_view id, std::string_view status);
Status trash_task(Database& db, std::string_view id);
// Creates a task under a caller's id (phone sync); an existing task of that id, in any
// status, is returned unchanged and nothing is written.
Result<TaskRecord> insert_task_with_id(Database& db, std::string_view id, std::string_view content,
                                       const std::optional<std::string>& description,
                                       const std::optional<std::string>& due_at);

}  // namespace qv::records
