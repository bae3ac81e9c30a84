#pragma once
// The desktop's trash can (freedesktop.org Trash): a file or folder moved there can be
// brought back from the file manager. The home trash lies in $XDG_DATA_HOME/Trash
// (default ~/.local/share/Trash); an item on another file system goes to the trash
// folder at the top of its own mount ($topdir/.Trash/$uid or $topdir/.Trash-$uid),
// since a trash move is a rename and never a copy.
#include <filesystem>
#include <string>

#include "core/app_error.hpp"

namespace qv::records {

struct TrashedItem {
  std::filesystem::path trashed_path;  // where the item now lies (Trash/files/<name>)
  std::filesystem::path info_path;     // its Trash/info/<name>.trashinfo
};

// Moves the item at the absolute `path` (a file, a folder or a link; a link is moved
// itself, never followed) into the trash, under a name unique in files/ and info/,
// with an info file that records its original path and the deletion time. The info
// file is written first, so a crash never leaves a trashed item without it.
Result<TrashedItem> move_to_system_trash(const std::filesystem::path& path);

// The home trash folder the process uses now.
std::filesystem::path home_trash_dir();

// Percent-encoding of a path for the info file's Path= key ("/" and unreserved kept).
std::string trash_info_escape(std::string_view path);

}  // namespace qv::records
