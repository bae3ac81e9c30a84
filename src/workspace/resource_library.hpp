#pragma once
// The resource library: the folder "资源" below the workspace root with one folder per
// category, each recorded with owner type "resource_library".
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"
#include "storage/records.hpp"

namespace qv::workspace {

struct DefaultCategory {
  std::string_view id;
  std::string_view name;
};
// The eight default categories, in order.
const std::vector<DefaultCategory>& default_resource_categories();

// Makes sure one category folder exists and is recorded; its record.
Result<storage::FileRecord> ensure_resource_category(const storage::OpenWorkspace& workspace, std::string_view name);
// Every category of the library document "resources.library.v1" (the eight defaults
// without one), in order; their records.
Result<std::vector<storage::FileRecord>> ensure_resource_library(const storage::OpenWorkspace& workspace);

}  // namespace qv::workspace
