#pragma once
// The ZIP export of a material package: the summary text first, then the chosen
// managed files under their archive paths.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"

namespace qv::profile {

struct MaterialPackageExportEntry {
  std::string record_id;
  std::string archive_path;
};

inline constexpr std::string_view kSummaryEntryName = "个人信息与经历.txt";
inline constexpr std::size_t kSummaryByteLimit = 2'097'152;
inline constexpr std::size_t kExportEntryLimit = 300;
inline constexpr std::uint64_t kPackageByteLimit = 1'073'741'824;

using WorkspaceSource = std::function<Result<std::shared_ptr<storage::OpenWorkspace>>()>;

// Writes the archive through a temporary file in the target folder that replaces the
// target only once complete, so a failed export leaves an earlier file at the target
// as it was. The target must be granted or lie in an authorised root. Result: the
// target path as given.
Result<std::string> export_material_package(const std::string& target_path, const std::string& summary_text,
                                            const std::vector<MaterialPackageExportEntry>& entries,
                                            const WorkspaceSource& workspace);

}  // namespace qv::profile
