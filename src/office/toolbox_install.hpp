#pragma once
// Installing a built-in classroom tool into a folder the teacher picked, and saving
// its package as a .zip file. A package is unpacked like any archive from outside:
// names must stay below the archive's top, sizes and counts are bounded, and the
// tool appears only by the rename of a complete temporary folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/app_error.hpp"

namespace qv::office {

namespace fs = std::filesystem;

// Checks a path from the interface and answers the path to use (its canonical form).
using ToolboxAuthorize = std::function<Result<fs::path>(const fs::path&)>;

// Bounds of one package: more entries, or more bytes in all, make it unreadable.
inline constexpr std::uint64_t kToolboxMaxEntries = 4096;
inline constexpr std::uint64_t kToolboxMaxBytes = 256ull * 1024 * 1024;

// Unpacks `package` into a new tool folder in `root` named after `display_name`
// ("点名器", then "点名器 (2)" …) through the temporary folder ".{name}-{uuid}.part".
// On failure nothing of it is left in `root`. Result: the tool folder.
Result<fs::path> unpack_tool_package(std::string_view display_name, std::string_view package, const fs::path& root);

// `toolbox_install_package`: the tool folder, which the file manager is asked to show
// (a failure to start it is ignored). `authorize` checks the destination root.
Result<fs::path> install_toolbox_package(std::string_view tool_id, std::string_view destination_root,
                                         const ToolboxAuthorize& authorize);

// `toolbox_export_package`: writes the package to "{destination}.part", then renames
// it onto the destination, which is replaced when it is a file. `authorize` checks
// the destination as a file about to be written. Result: the written file.
Result<fs::path> export_toolbox_package(std::string_view tool_id, std::string_view destination_path,
                                        const ToolboxAuthorize& authorize);

}  // namespace qv::office
