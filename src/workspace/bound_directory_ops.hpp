#pragma once
// Binding an outside folder as a further authorised root. Its files are not copied:
// they get records of source type "external" when the folder is bound.
#include <filesystem>

#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"
#include "storage/records.hpp"

namespace qv::workspace {

// The folder must exist, must have been picked by the user (a grant), and must
// neither hold nor lie in the workspace or another reachable bound folder. The record
// answered is the one read after the insert (its scan stamp not yet set).
Result<storage::BoundDirectoryRecord> bind_external_directory(const storage::OpenWorkspace& workspace,
                                                              const std::filesystem::path& path);

}  // namespace qv::workspace
