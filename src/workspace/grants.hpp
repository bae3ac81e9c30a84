#pragma once
// Paths the user granted to the running program: every path picked in a native open
// or save dialog and every file dropped on a window (hosts record them), and the
// paths quorvane-cli and tests grant explicitly. A granted folder covers what lies
// below it, by the same canonical-path rules as an authorised root. Grants live in
// memory for the running process only; the registry is thread-safe.
#include <filesystem>
#include <vector>

#include "core/app_error.hpp"

namespace qv::workspace {

namespace fs = std::filesystem;

// Grants a path. An existing path is stored in canonical form; a path that does not
// exist yet (a save target) is stored as its canonical folder joined with its name.
// The canonicalisation error of the path (or of its folder) is the result.
Status grant_path(const fs::path& path);
void revoke_grant(const fs::path& path);
void clear_grants();
std::vector<fs::path> granted_paths();
// True when a canonical path equals or lies below a granted path.
bool is_granted(const fs::path& canonical);

// The one check for paths from the interface or a phone: the canonical path must lie
// at or below a granted path or one of `roots` (the authorised roots, empty when no
// workspace is open). Result: the canonical path. A path outside both gives
// PATH_NOT_AUTHORIZED "该路径不在主工作区或已绑定目录中，未执行操作。" with details
// {rejectedBecause, pathNormalized, authorizedRootsNormalized}; a path that cannot be
// canonicalised gives the canonicalisation error.
Result<fs::path> authorize_path(const std::vector<fs::path>& roots, const fs::path& path);
// The same for a file about to be written (a save target): when it does not exist yet
// its folder must exist, and the folder joined with its name is checked and returned.
Result<fs::path> authorize_new_path(const std::vector<fs::path>& roots, const fs::path& path);

}  // namespace qv::workspace
