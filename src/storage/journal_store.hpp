#pragma once
// The file-operation journal (file_operations): one row per journalled file operation,
// written before the disk is touched and closed when the operation ends.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "storage/database.hpp"
#include "storage/records.hpp"

namespace qv::storage {

// A new row in state "prepared"; returns its id.
Result<std::string> insert_file_operation(Database& db, std::string_view operation_type,
                                          const std::optional<std::string>& source_path,
                                          const std::optional<std::string>& target_path,
                                          const std::optional<std::string>& temp_path);
// Stores the state and error code (none clears an earlier one). `completed` closes the
// row: completed_at now and the three path columns cleared. An unknown id changes nothing.
Status update_file_operation_state(Database& db, std::string_view id, std::string_view state,
                                   const std::optional<std::string>& error_code, bool completed);
// Rows never closed, oldest started_at first.
Result<std::vector<IncompleteFileOperation>> list_incomplete_file_operations(Database& db);

}  // namespace qv::storage
