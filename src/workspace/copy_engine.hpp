#pragma once
// The verified copy and commit engine. Content is never written in place: it is
// copied to a ".qv-tmp-{uuid}" name in the target folder (created new, flushed with
// fsync, its length verified), committed by a rename that refuses to replace, and the
// folder is fsynced after the commit. A source is removed only after its copy is
// committed. The engine decides nothing about names, journalling or records.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace qv::workspace {

namespace fs = std::filesystem;

enum class BlockedPolicy { Ask, SkipAll };

// What a copy may leave out: comparison keys of paths the user chose to skip, and
// whether every blocked item is skipped.
struct SkipOptions {
  std::set<std::string> skip_keys;
  bool skip_all = false;
};

// Which entries of a tree travel.
//  Managed: the copy of an import or a copy: transient names and symbolic links are
//    left out, as are sockets, pipes and devices.
//  Carry: the source is removed afterwards (move, recycle, restore): everything
//    travels, links as links and transient files as files, with their modes and
//    times; a tree holding a socket, pipe or device is refused before anything is written.
enum class CopyScope { Managed, Carry };

constexpr std::uint64_t kSpaceMargin = 1048576;

// Creates a folder and its missing parents (an existing folder, or a link to one, is
// fine; anything else under the name gives EEXIST). 0 or the errno.
int make_directories(const fs::path& path);

// ".qv-tmp-" followed by a new random v4 UUID.
std::string new_temp_name();
// `folder` joined with a new temporary name.
fs::path temp_path_in(const fs::path& folder);

Status check_free_space(const fs::path& folder, std::uint64_t required);

// A blocked-item error: details {blockedPath, blockedName, canSkip, [osCode, kind]}.
AppError file_in_use_error(std::string_view code, std::string_view message, const fs::path& path,
                           std::optional<int> os_error);
// The blocked error for an errno met while reading a source item.
AppError blocked_error(const fs::path& path, int os_error);
// Success when the item is to be skipped (the error dropped), else the error.
Status apply_blocked_policy(const SkipOptions& options, const fs::path& path, const AppError& error);

// One file to a temporary file path (created new). Leaves the temporary file behind
// on an error that is not skipped; removes it on a failed verification or a skip.
Status copy_file_verified(const fs::path& source, const fs::path& temp, const fs::path& space_folder,
                          const SkipOptions& options, CopyScope scope = CopyScope::Managed);
// A file, or a whole folder tree, to a temporary path (a new folder).
Status copy_folder_verified(const fs::path& source, const fs::path& temp, const fs::path& space_folder,
                            const SkipOptions& options, CopyScope scope = CopyScope::Managed);

// The source must exist and be readable (a folder listable); never skips.
Status check_import_source_readable(const fs::path& source);
// Refuses a tree that holds sockets, pipes or devices: they cannot travel with a
// move, and removing the source would lose them.
Status check_carry_safe(const fs::path& source);

// Removes a path without following links (a link is removed itself). 0 or the errno.
int remove_path_if_exists(const fs::path& path);

// The commit: rename that refuses to replace, then an fsync of the target folder.
// 0 or the rename's errno.
int commit_rename(const fs::path& temp, const fs::path& final_path);

// The name under which a source is set aside before it is removed: ".qv-tmp-{tag}"
// next to it. Recovery finds it by the operation id used as the tag.
fs::path discard_path_for(const fs::path& source, std::string_view tag);
// Removes a source whose copy has been committed: renamed aside first (so its name
// is free at once and a crash never leaves a half-removed tree under it), then removed.
// 0 or the errno of setting it aside; failures of the later removal are not reported.
int discard_source(const fs::path& source, std::string_view tag);

// Moves a file or folder to `destination` by a verified copy to `temp` (a
// temporary path in the destination's folder; its folder is the space folder), the
// commit rename and the discard of the source. `tag` names the discard (an
// operation id; empty gives a new id).
Status commit_temp_target(const fs::path& source, const fs::path& destination, const fs::path& temp,
                          std::string_view tag = {});

}  // namespace qv::workspace
