#pragma once
// Per-extension choice of the program that opens such files, or of the system default.
// The rules of choosing and checking belong to the office subsystem; this only stores rows.
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "storage/database.hpp"

namespace qv::storage {

struct FileTypePreference {
  std::string extension;
  std::optional<std::string> app_id;
  std::optional<std::string> display_name;
  std::optional<std::string> executable_path;
  bool use_system_default = false;
  bool available = true;  // corrected by the caller once it has checked the program
  std::optional<std::string> warning;
  std::string updated_at;

  bool operator==(const FileTypePreference&) const = default;
};

// Columns extension, app_id, display_name, executable_path, use_system_default, updated_at.
FileTypePreference file_type_preference_from_row(Row& row);

// The extension is matched exactly; none without a row.
Result<std::optional<FileTypePreference>> load_file_type_preference(Database& db, std::string_view extension);
// Replaces every column of the extension's row (NULL for absent program texts) and
// returns the row read back.
Result<FileTypePreference> save_file_type_preference(Database& db, std::string_view extension,
                                                     const std::optional<std::string>& app_id,
                                                     const std::optional<std::string>& display_name,
                                                     const std::optional<std::string>& executable_path,
                                                     bool use_system_default);

}  // namespace qv::storage
