#pragma once
// The personal material folders: the fixed tree headed by "个人信息" below the
// workspace root, each folder recorded with owner type "personal_material".
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"
#include "storage/records.hpp"

namespace qv::workspace {

// The fourteen relative paths, "/"-joined, parents first.
const std::vector<std::string_view>& personal_material_paths();

struct PersonalMaterialFolders {
  std::vector<storage::FileRecord> records;  // in table order, for the folders that could be made
  // One error per place taken by something that is not a folder (its sub-folders are
  // then left out): the rest of the tree is made all the same.
  std::vector<AppError> problems;
};

// Creates what is missing and records every folder; existing folders and their
// contents stay as they are. Other failures (the roots, a creation, a record) end it.
Result<PersonalMaterialFolders> create_personal_material_folders(const storage::OpenWorkspace& workspace);

}  // namespace qv::workspace
