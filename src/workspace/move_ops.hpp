#pragma once
// Moving a file or folder tree into an authorised folder. A move never renames in
// place: it commits a verified copy under the final name first and only then removes
// the source, so a failure at any step leaves at least one whole copy.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"
#include "workspace/journal.hpp"

namespace qv::workspace {

inline constexpr std::string_view kMoveCompleted = "移动完成，目标校验成功后才删除源文件。";

// The source must lie in an authorised root or have been granted by the user; a
// source that is neither is never removed. Owner type "none" keeps the record's owner.
//
// When the committed target stands but the source cannot be removed, the answer is
// SOURCE_DELETE_FAILED with details {partial, sourceSafe, targetPath, targetRecorded}:
// both copies exist, the source keeps its record, and the target has none until the
// watcher or a rescan records it (targetRecorded false).
Result<FileOperationOutcome> move_path(const storage::OpenWorkspace& workspace, const std::filesystem::path& source,
                                       const std::filesystem::path& target_folder, ConflictPolicy policy,
                                       std::string_view owner_type, const std::optional<std::string>& owner_id);

}  // namespace qv::workspace
