#pragma once
// Renaming a managed item in its own folder, and pointing a lost record at the file
// the user chose to replace it.
#include <filesystem>
#include <string_view>

#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"
#include "storage/records.hpp"
#include "workspace/journal.hpp"

namespace qv::workspace {

// Renames the record's file or folder on disk and moves the record with it (same id,
// owner and creation stamp). The extension never changes; a folder is held to the
// same rule.
Result<storage::FileRecord> rename_managed_file(const storage::OpenWorkspace& workspace, std::string_view record_id,
                                                std::string_view new_name, ConflictPolicy policy);

// Points a "missing" or "offline" record at a replacement of the same kind and
// extension, keeping its id and owner. Nothing on disk changes. The replacement must
// lie in the workspace or a bound folder.
Result<storage::FileRecord> relocate_record(const storage::OpenWorkspace& workspace, std::string_view record_id,
                                            const std::filesystem::path& replacement);

}  // namespace qv::workspace
