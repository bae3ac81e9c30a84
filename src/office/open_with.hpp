#pragma once
// Handing files, folders and web links to other programs: the default program, a
// chosen Office or WPS program, the chooser of programs, the file manager and the
// browser. Nothing here waits for the started program or changes the file.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "office/office_apps.hpp"

namespace qv::office {

struct ExternalLaunchResult {
  std::string mode;  // "system_default", "selected_application", "windows_open_with", "reveal"
  std::string application_name;
  std::string file_path;
  bool process_started = true;
};

void write_external_launch_result(std::string& out, const ExternalLaunchResult& result);

// verb "open" (with no parameters) or "openas". A failure is `failure_code` with
// `message`, unless the shell's code names a better one; details {shellExecuteCode}.
Status shell_execute(std::string_view verb, const std::string& file, std::string_view parameters,
                     std::string_view failure_code, std::string_view message);

Result<ExternalLaunchResult> open_with_default_program(const std::filesystem::path& path);
// A folder is opened; a file (or a missing path whose folder exists) is shown in its folder.
Result<ExternalLaunchResult> reveal_in_explorer(const std::filesystem::path& path);
// The shell's chooser of programs for the file.
Result<ExternalLaunchResult> open_with_program_chooser(const std::filesystem::path& path);
Result<ExternalLaunchResult> launch_selected_application(const OfficeApplication& app,
                                                         const std::filesystem::path& path, bool simulate_failure);

// The path itself when it can be examined, else its folder when that can, else the path.
std::filesystem::path open_target_of(const std::filesystem::path& path);

AppError preferred_app_unavailable_error();

// Trimmed; http:// or https:// with an authority, no control or white-space
// character, no "\", at most 2,047 bytes. INVALID_URL otherwise.
Result<std::string> check_external_url(std::string_view url);
Status open_external_url(std::string_view url);

// The answer of the Office failure switch: always an error.
AppError simulated_office_failure(std::string_view failure_type);

}  // namespace qv::office
