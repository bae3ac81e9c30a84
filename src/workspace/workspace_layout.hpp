#pragma once
// Creating a workspace on disk and opening an existing one again. Both end with the
// open workspace; creation lays out the first-level folders, the hidden data folder
// ".quorvane" with its working folders and the resource library first.
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"

namespace qv::workspace {

// "教学", "学校事务", "会议与教研", "作业与考试", "资源", "模板", "班主任".
const std::vector<std::string_view>& workspace_top_folders();
// "backups", "recycle", "temp", "logs", "migration" inside ".quorvane".
const std::vector<std::string_view>& workspace_data_folders();

Status ensure_workspace_top_folders(const std::filesystem::path& canonical_root);

// Problems that do not stop the open (a personal material folder whose place is taken
// by a file) are appended to `notices` when given.
Result<std::shared_ptr<storage::OpenWorkspace>> create_workspace_layout(const std::filesystem::path& root,
                                                                        std::vector<AppError>* notices = nullptr);
Result<std::shared_ptr<storage::OpenWorkspace>> reopen_workspace(const std::filesystem::path& root, bool rescan,
                                                                 std::vector<AppError>* notices = nullptr);

}  // namespace qv::workspace
