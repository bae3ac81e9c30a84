#pragma once
// The import diagnostic log: one compact JSON line per call appended to
// ".quorvane/logs/import-diagnostic.log" of the workspace. Written only; never fails.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace qv::workspace {

// The log file of a workspace root.
std::filesystem::path import_log_path(const std::filesystem::path& root);

// Appends {"at":now,"temporary":true,"payload":<payload_json>}. The "logs" folder is
// not created here: without it the line is lost silently.
void append_import_diagnostic(const std::filesystem::path& root, std::string_view payload_json);

// The stage objects, keys in their fixed order.
std::string received_stage(std::string_view ui_mode, std::string_view mode, std::string_view source_raw,
                           std::string_view target_raw, std::string_view workspace_raw);
// "copy_path_validation" (mode "copy") or "move_path_validation" (mode "move").
std::string validation_stage(std::string_view mode, const std::filesystem::path& source,
                             const std::filesystem::path& target, const std::filesystem::path& root,
                             bool target_accepted);
std::string completed_stage(std::string_view ui_mode, std::string_view mode);
std::string rejected_stage(std::string_view ui_mode, std::string_view mode, std::string_view source_raw,
                           std::string_view target_raw, const AppError& error);

// Owner types whose imports leave no "file_import" lines.
bool is_private_owner_type(std::string_view owner_type);

}  // namespace qv::workspace
