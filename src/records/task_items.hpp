#pragma once
// The two ordered lists a task can carry: sub-items (ticked done) and material items
// (ticked ready, with a note). Items belong to their task row only: changing one never
// changes the task, and they go with the task row through the schema's cascade.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/repo_common.hpp"

namespace qv::records {

struct TaskSubitem {
  std::string id;
  std::string task_id;
  std::string content;
  bool is_done = false;
  std::int64_t sort_order = 0;
  std::string created_at;
  std::string updated_at;
};

struct TaskMaterial {
  std::string id;
  std::string task_id;
  std::string name;
  bool is_ready = false;
  std::optional<std::string> note;
  std::int64_t sort_order = 0;
  std::string created_at;
  std::string updated_at;
};

void write_subitem(std::string& out, const TaskSubitem& item);
void write_material(std::string& out, const TaskMaterial& item);

Result<std::vector<TaskSubitem>> list_task_subitems(Database& db, std::string_view task_id);
Result<TaskSubitem> add_task_subitem(Database& db, std::string_view task_id, std::string_view content);
Result<TaskSubitem> get_task_subitem(Database& db, std::string_view id);
Result<TaskSubitem> set_task_subitem_done(Database& db, std::string_view id, bool done);
Status delete_task_subitem(Database& db, std::string_view id);

Result<std::vector<TaskMaterial>> list_task_materials(Database& db, std::string_view task_id);
Result<TaskMaterial> add_task_material(Database& db, std::string_view task_id, std::string_view name,
                                       const std::optional<std::string>& note);
Result<TaskMaterial> get_task_material(Database& db, std::string_view id);
Result<TaskMaterial> update_task_material(Database& db, std::string_view id, std::string_view name,
                                          const std::optional<std::string>& note);
Result<TaskMaterial> set_task_material_ready(Database& db, std::string_view id, bool ready);
Status delete_task_material(Database& db, std::string_view id);

}  // namespace qv::records
