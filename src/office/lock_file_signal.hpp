#pragma once
// The Office lock-file signal: an owner file that an office program keeps beside a
// document it has open. Microsoft Office names it "~$" followed by the document's
// name (long names lose their first two characters); LibreOffice names it
// ".~lock." followed by the name and "#". The signal says only that such a file
// lies there: a program that crashed leaves it behind, so it never blocks anything.
//
// Header-only so that the file engine's lock probe can use it without a link-time
// dependency on the Office services.
#include <dirent.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace qv::office {

namespace lock_file_detail {

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The name without its first two Unicode characters.
inline std::string_view drop_two_scalars(std::string_view name) {
  std::size_t i = 0;
  for (int k = 0; k < 2 && i < name.size(); ++k) {
    const std::size_t len = text::utf8_sequence_length(name, i);
    i += len ? len : 1;
  }
  return name.substr(i);
}

}  // namespace lock_file_detail

// True when `file`'s folder holds an owner file for it. Names are compared with
// ASCII letters lowered; a folder that cannot be listed, a path without a parent or
// a name that is not UTF-8 gives no signal.
inline bool office_lock_file_signal(const std::filesystem::path& file) {
  using lock_file_detail::ascii_lower;
  const std::string name = file.filename().string();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return false;
  const std::filesystem::path parent = file.parent_path();
  if (parent.empty()) return false;
  const std::string full = ascii_lower(name);
  const std::string tail = ascii_lower(lock_file_detail::drop_two_scalars(name));
  const std::string libre = ".~lock." + full + "#";

  DIR* dir = ::opendir(parent.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    std::string entry_name = ascii_lower(text::lossy_utf8(entry->d_name));
    if (entry_name == libre) {
      found = true;
      break;
    }
    if (!entry_name.starts_with("~$")) continue;
    std::string_view rest = entry_name;
    while (rest.starts_with("~$")) rest.remove_prefix(2);
    if (rest == tail || rest == full) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace qv::office
