#pragma once
// Per file type, the program the teacher wants such files opened with: the system
// default or one discovered program. A chosen program that has gone is reported as
// the system default with a warning; the stored choice stays until changed.
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "office/office_apps.hpp"
#include "storage/database.hpp"
#include "storage/file_type_preferences.hpp"

namespace qv::office {

using storage::FileTypePreference;

Result<FileTypePreference> resolve_preferred_app(storage::Database& db, std::string_view extension);
// The seven types in their fixed order; the first failure is the answer.
Result<std::vector<FileTypePreference>> list_file_type_preferences(storage::Database& db);
Result<FileTypePreference> set_preferred_app(storage::Database& db, std::string_view extension,
                                             const OfficeApplication& app);
Result<FileTypePreference> set_system_default_app(storage::Database& db, std::string_view extension);
// No id: the system default. An id: the program of that id in a fresh discovery.
Result<FileTypePreference> set_preferred_app_for_extension(storage::Database& db, std::string_view extension,
                                                           const std::optional<std::string>& app_id);

void write_file_type_preference(std::string& out, const FileTypePreference& p);

}  // namespace qv::office
