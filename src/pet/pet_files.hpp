#pragma once
// Whole-file reads and writes of the pet folders.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace qv::pet {

// Creates or truncates `path` (never through a symbolic link), writes all of `bytes`
// and syncs it. The error of the failing step, if any.
std::optional<IoError> write_whole_file(const std::filesystem::path& path, std::string_view bytes);
// Writes a sibling temporary file and renames it over `path`, so a failure leaves the
// old content whole.
std::optional<IoError> replace_file(const std::filesystem::path& path, std::string_view bytes);
// The content of a regular file (followed through links), nullopt when unreadable.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
// Syncs a folder after entries were renamed into it; failures are ignored.
void sync_folder(const std::filesystem::path& dir);

}  // namespace qv::pet
