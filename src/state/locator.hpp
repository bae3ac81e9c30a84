#pragma once
// workspace-locator.json: where the main workspace of the next start lives.
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_error.hpp"

namespace qv::app {

// The "workspaceRoot" text, or nothing when the file is missing, unreadable, not
// UTF-8, not a JSON object, or has no text "workspaceRoot".
std::optional<std::string> read_locator(const std::filesystem::path& locator_path);

// Writes {"workspaceRoot": root} through "workspace-locator.tmp", keeping the old file
// as "workspace-locator.bak" during the swap.
Status write_locator(const std::filesystem::path& locator_path, const std::string& workspace_root);

}  // namespace qv::app
