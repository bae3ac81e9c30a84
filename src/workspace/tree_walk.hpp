#pragma once
// Walking and removing folder trees without ever following a symbolic link: a link
// is reported (or removed) as the link itself and never descended into. Folders are
// opened relative to their parent's descriptor with O_NOFOLLOW, so a folder swapped
// for a link during the walk is not entered either.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/file_system.hpp"

namespace qv::workspace {

// Paths are plain text here: a walk meets every entry of a tree, and building a
// std::filesystem::path for each would cost more than the walk itself.
struct WalkEntry {
  std::string path;      // the root joined with `relative`
  std::string relative;  // below the walked root, "/"-joined
  std::string name;   // final component
  FileStat stat;      // not following links
  int depth = 1;      // 1 for the root's direct children
  // Non-zero for a walk error: `path` names the folder that could not be listed or
  // the entry whose metadata could not be read.
  int error = 0;
};

enum class WalkStep { Continue, SkipChildren, Stop };

// Depth first, each folder before its contents, entries in the order the file system
// lists them; the root itself is not visited. Folders deeper than `max_depth` (when
// non-zero) are not entered. Returns the errno of opening the root (0 otherwise).
int walk_tree(const fs::path& root, const std::function<WalkStep(const WalkEntry&)>& visit,
              unsigned max_depth = 0);

// One entry a collecting walk kept: its path text with the offsets of the part below
// the walked root and of the final component.
struct TreeEntry {
  std::string path;
  std::uint32_t relative_at = 0;
  std::uint32_t name_at = 0;
  FileStat stat;
  std::string_view relative() const { return std::string_view(path).substr(relative_at); }
  std::string_view name() const { return std::string_view(path).substr(name_at); }
};

// The walk of walk_tree, kept in a list: `decide` is asked for every entry (errors
// included) whether to keep it and whether to enter it (Continue or SkipChildren), and
// the kept entries (never an error) come back in walk_tree's order. The subtrees of a
// folder with many subfolders are walked side by side, so `decide` may run on several
// threads at once. Returns the errno of opening the root (0 otherwise).
int collect_tree(const fs::path& root, const std::function<WalkStep(const WalkEntry&, bool& keep)>& decide,
                 std::vector<TreeEntry>& out);

// True when two paths hold the same thing: the same kind, the same link targets, the
// same entries below folders and byte-for-byte equal files. Links are not followed.
bool same_content(const fs::path& a, const fs::path& b);

// Removes a path: a link or a file is unlinked, a folder is emptied and removed
// without descending into links. A path that does not exist is success. Result: 0 or
// the errno of the first failure (the removal goes on past it and reports the first).
int remove_path_nofollow(const fs::path& path);

}  // namespace qv::workspace
