#pragma once
// Copies into the managed workspace and the import entry of the interface.
//
// A copy takes a file or a whole folder tree from anywhere the user may reach (an
// authorised root or a path the user granted) into an authorised folder: journalled,
// written under a temporary name, verified, committed by rename and recorded.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"
#include "workspace/copy_engine.hpp"
#include "workspace/journal.hpp"

namespace qv::workspace {

inline constexpr std::string_view kCopyCompleted = "复制完成，源文件保持不变。";

Result<FileOperationOutcome> copy_path(const storage::OpenWorkspace& workspace, const std::filesystem::path& source,
                                       const std::filesystem::path& target_folder, ConflictPolicy policy,
                                       std::string_view owner_type, const std::optional<std::string>& owner_id,
                                       const SkipOptions& skip);
// The same with nothing skipped.
Result<FileOperationOutcome> copy_path_without_skips(const storage::OpenWorkspace& workspace,
                                                     const std::filesystem::path& source,
                                                     const std::filesystem::path& target_folder,
                                                     ConflictPolicy policy, std::string_view owner_type,
                                                     const std::optional<std::string>& owner_id);

// One import as the interface sends it (one source path per request).
struct ImportRequest {
  std::string ui_mode;
  std::string mode;
  std::string source_path;
  std::string target_directory;
  ConflictPolicy conflict = ConflictPolicy::AutoRename;
  std::string owner_type;
  std::optional<std::string> owner_id;
  BlockedPolicy blocked_policy = BlockedPolicy::Ask;
  std::vector<std::string> skip_paths;
};

// Checks that the mode the user chose and the mode asked for agree, then copies or
// moves; the import diagnostic log follows every step (private owners excepted).
Result<FileOperationOutcome> import_path(const storage::OpenWorkspace& workspace, const ImportRequest& request);

}  // namespace qv::workspace
