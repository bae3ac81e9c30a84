#pragma once
// The roster table import: a CSV, XLS or XLSX file the teacher picked, answered as rows
// of cell texts (the file's first row first). No mapping, trimming or validation of the
// content; that is the interface's.
#include <filesystem>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "timetable/roster_table.hpp"

namespace qv::timetable {

// Reads the table and answers it as JSON text. The checks that need only the file's metadata and name come first;
// then the path must lie at or below a grant or one of `roots` (the open workspace's
// authorised roots, none without one); then the file is read whole and parsed.
Result<std::string> homeroom_import_table(const std::string& file_path, const std::vector<std::filesystem::path>& roots);

}  // namespace qv::timetable
