#pragma once
// The diagnostics export: the newest 2,000 rows of local_log_events as one indented JSON
// file in a folder the caller names, and the emptying of that table.
//
// The folder comes from outside, so it must lie at or below an authorised root (the
// workspace root or a bound folder) or a path the user granted to the running program.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "storage/database.hpp"

namespace qv::storage {

namespace fs = std::filesystem;

struct LocalLogEvent {
  std::string time;
  std::string module;
  std::string level;
  std::optional<std::string> error_code;
  std::optional<std::string> operation;
  std::string result;
};

// True when the user granted the canonical path (or a folder above it) to the program.
using OutputGrantCheck = std::function<bool(const fs::path& canonical)>;

// The roots an export may write below: the workspace root, then the canonical roots of
// the bound folders, oldest first; a bound folder that no longer resolves is left out.
Result<std::vector<fs::path>> load_output_roots(Database& db, const fs::path& workspace_root);

// The folder as it will be written to: the canonical form of its nearest existing
// ancestor joined with the components still missing. It must be absolute without ".."
// (INVALID_ARGUMENT) and lie at or below one of `roots` or a granted path
// (PATH_NOT_AUTHORIZED); nothing is created here.
Result<fs::path> authorize_output_directory(std::string_view target_directory, const std::vector<fs::path>& roots,
                                            const OutputGrantCheck& granted);

// The events as the export writes them: an array in the indented form, two spaces a
// level, keys time, module, level, errorCode, operation, result; "[]" when empty.
std::string write_diagnostic_events(const std::vector<LocalLogEvent>& events);

// Authorises and creates the folder, reads the newest 2,000 events and writes them to
// "quorvane-diagnostics-{uuid}.json" through a temporary file, fsync and rename.
// Result: the target directory text joined with the file name.
Result<std::string> export_diagnostics(Database& db, std::string_view target_directory,
                                       const std::vector<fs::path>& roots, const OutputGrantCheck& granted);
Status clear_local_log_events(Database& db);

}  // namespace qv::storage
