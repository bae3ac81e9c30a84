#pragma once
// Listing of the files and folders below a folder for the resource library views.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace qv::workspace {

struct ResourceScanEntry {
  std::string name;
  std::string path;
  std::uint64_t size_bytes = 0;
  bool is_directory = false;
  std::optional<std::string> modified_at;
};

void append_resource_scan_entry(std::string& out, const ResourceScanEntry& entry);

// Lists up to maxFiles (default 2,000, at most 5,000) entries below `root`, at most
// maxDepth levels deep (0 counts as 1, at most 64; unlimited when absent), skipping
// "System Volume Information", "$RECYCLE.BIN", "node_modules" and ".git" and all below
// them. The root must be an existing folder inside `roots` or a granted path.
Result<std::vector<ResourceScanEntry>> scan_resource_folder(const std::string& root_path,
                                                            std::optional<std::uint32_t> max_files,
                                                            std::optional<std::uint32_t> max_depth,
                                                            const std::vector<std::filesystem::path>& roots);

}  // namespace qv::workspace
