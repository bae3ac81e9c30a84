#pragma once
// The file preview command and the text extraction command for the AI, and the step
// that makes sure an AI action reads a managed workspace file.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "storage/open_workspace.hpp"

namespace qv::office {

// Binds file_preview and ai_extract_file.
void bind_preview_commands();

// The path an AI action is to read: the file itself when it lies in the main workspace
// or a bound folder; otherwise a journalled copy in the workspace's teaching folder
// "教学" (auto-renamed, owner type "teaching"), whose path is answered. The teacher's
// own file is never read by the AI nor changed.
Result<std::filesystem::path> ensure_ai_source_managed(const storage::OpenWorkspace& workspace,
                                                       const std::filesystem::path& path);

// The bodies of the two commands, on an open workspace.
Result<JsonText> file_preview(const storage::OpenWorkspace& workspace, std::string_view file_path);
Result<JsonText> ai_extract_file(const storage::OpenWorkspace& workspace, std::string_view file_path);

}  // namespace qv::office
