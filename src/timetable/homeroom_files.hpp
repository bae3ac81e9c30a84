#pragma once
// The two file services of the homeroom and grades pages: putting bytes the interface
// built on disk where the teacher chose, and reading one workspace file back.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"

namespace qv::timetable {

namespace fs = std::filesystem;

// Both directions carry at most 80 MiB.
inline constexpr std::uint64_t kHomeroomFileLimit = 83'886'080;

// The text after the last "." of the file name, "" for a name ending in "."; false when
// the name has none (no dot, only a leading dot, or "..").
bool homeroom_file_extension(std::string_view file_name, std::string& extension);

// The authorised roots of the open workspace (none without one), asked for only once
// the checks that touch nothing have passed.
using RootsLoader = std::function<Result<std::vector<fs::path>>()>;

// Writes `bytes` to `file_path` and answers the path as given. The path must be
// absolute and lie at or below a granted path or one of the loaded roots. The bytes go to a temporary file in the
// target folder, are synced and then renamed over the target, so a failed write leaves
// an existing file as it was.
Result<std::string> homeroom_export_file(const std::string& file_path, const std::vector<std::uint8_t>& bytes,
                                         const RootsLoader& roots);

// The whole content of one regular file inside the workspace, a bound folder or a grant.
Result<std::vector<std::uint8_t>> homeroom_read_file_bytes(const storage::OpenWorkspace& workspace,
                                                           const std::string& file_path);

}  // namespace qv::timetable
