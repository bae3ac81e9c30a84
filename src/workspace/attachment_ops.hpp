#pragma once
// Attachments: copies of outside files kept for a task, notification, material or
// homeroom memory in ".quorvane/attachments/{ownerType}/{ownerId}" of the workspace.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"
#include "storage/records.hpp"

namespace qv::workspace {

// The attachment folder of an owner (not created here).
std::filesystem::path attachment_folder(const storage::OpenWorkspace& workspace, std::string_view owner_type,
                                        std::string_view owner_id);

// Copies the source into the owner's folder (a second file of the same name gets the
// next free name) and answers the copy's record, which the owner owns.
Result<storage::FileRecord> add_attachment(const storage::OpenWorkspace& workspace, const std::filesystem::path& source,
                                           std::string_view owner_type, std::string_view owner_id);

// The retired "link": it copies the file as an attachment of the owner (owner types
// "task", "note", "material" and "notification").
Result<storage::FileRecord> link_file_as_attachment(const storage::OpenWorkspace& workspace,
                                                    const std::filesystem::path& source, std::string_view owner_type,
                                                    const std::optional<std::string>& owner_id);

}  // namespace qv::workspace
