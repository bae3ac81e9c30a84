#pragma once
// The workspace's resource library ("资源" under the workspace root) for paired phones:
// listing one folder or searching the whole library by name, and downloading one file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "sync/sync_server.hpp"

namespace qv::sync {

inline constexpr std::size_t kLibraryListingLimit = 500;
inline constexpr std::uint64_t kLibraryDownloadLimit = 209'715'200;  // 200 MiB, admitted
inline constexpr unsigned kLibrarySearchDepth = 15;                  // deepest folder queued from

struct ResourceLibraryEntry {
  std::string id;
  std::string name;
  std::string relative_path;
  std::string parent_path;
  std::string kind;  // "directory" or "file"
  std::uint64_t size = 0;
  std::optional<std::string> modified_at;
  std::optional<std::string> extension;
  std::optional<std::string> mime_type;
};
Json resource_entry_json(const ResourceLibraryEntry& entry);

Result<std::filesystem::path> resource_library_root(MobileSyncState& state);
// Trimmed, "\" turned into "/", no empty, "." or ".." segment; empty means the root.
Result<std::string> normalize_library_path(std::string_view raw);
Result<std::filesystem::path> resolve_library_path(const std::filesystem::path& root, std::string_view raw);
bool compare_entries_directories_first(const ResourceLibraryEntry& a, const ResourceLibraryEntry& b);
AppError library_read_error(const std::error_code& error);

// GET /api/v1/resource-library?path=&query=
IoStatus list_resource_library(RouteContext& ctx);
// GET /api/v1/resource-library/file?path=
IoStatus download_resource_file(RouteContext& ctx);

}  // namespace qv::sync
