#pragma once
// The commands that hand files, folders and links to other programs, and the path
// check they share with the opening of AI output.
#include <filesystem>
#include <string_view>

#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"

namespace qv::office {

// The path to open or reveal: trimmed; the path itself when it exists, else its
// existing folder; authorised by the path policy, or else accepted when it lies at
// or below the main workspace's root.
Result<std::filesystem::path> resolve_output_path_for_open(const storage::OpenWorkspace& workspace,
                                                           std::string_view path_text);

void bind_launch_commands();

}  // namespace qv::office
