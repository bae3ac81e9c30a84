#pragma once
// The optional AI runtime module: where its files are looked for under the install
// root, the teacher's stored choice ("ai-module.json" with "ai-install-choice.txt"
// beside it in the per-user configuration folder), the status shown to the interface
// and the operations behind the module commands. Nothing is held in memory.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace qv {
class AppHandle;
}

namespace qv::ai {

inline constexpr std::uint64_t kAiRuntimeBytes = 713'031'680;

struct AiModulePreference {
  std::int64_t schema_version = 1;
  bool enabled = false;
  bool decided = false;
  bool remove_files = false;
  std::string updated_at;

  bool operator==(const AiModulePreference&) const = default;
};

struct AiModuleStatus {
  bool enabled = false;
  bool decided = false;
  bool files_present = false;
  std::uint64_t runtime_bytes = 0;
  bool can_enable = true;
  std::string message;
};

struct AiModuleInstallProgress {
  std::string phase;
  std::uint8_t percent = 0;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::string message;
};

// QUORVANE_INSTALL_ROOT when set, valid and not empty; else the program's folder.
std::optional<std::filesystem::path> ai_install_root();
// "agent-runtime/python.exe" in the install root, "resources" or "_up_", first found.
std::optional<std::filesystem::path> find_runtime_python();
// An interpreter and "agent-host/agent_host.py" are both found under the install root.
bool ai_module_files_present();

// The per-user configuration folder (not created); AI_MODULE_PATH when it cannot be had.
Result<std::filesystem::path> ai_module_directory(AppHandle& app);

// Never fails: anything unreadable gives the default preference.
AiModulePreference load_ai_module_preference(const std::filesystem::path& folder);
Status save_ai_module_preference(const std::filesystem::path& folder, const AiModulePreference& preference);
// The indented JSON text of "ai-module.json".
std::string ai_module_preference_text(const AiModulePreference& preference);

AiModuleStatus compute_ai_module_status(const std::filesystem::path& folder);
Result<AiModuleStatus> set_ai_module_enabled(const std::filesystem::path& folder, bool on);
Result<AiModuleStatus> set_ai_install_choice(const std::filesystem::path& folder, bool install);
Result<AiModuleStatus> uninstall_ai_module(const std::filesystem::path& folder);
Status remove_ai_runtime_files();
// Start-up housekeeping; swallows every failure.
void prepare_ai_module_at_startup(const std::filesystem::path& folder);

// Current UTC time as RFC 3339 with "+00:00" and 0, 3, 6 or 9 fraction digits.
std::string module_timestamp_now();

AppError ai_module_download_error(std::string_view message, std::string_view cause);
AiModuleInstallProgress new_install_progress(std::string phase, std::uint8_t percent, std::uint64_t downloaded,
                                             std::optional<std::uint64_t> total, std::string message);

void write_ai_module_status(std::string& out, const AiModuleStatus& status);
void write_install_progress(std::string& out, const AiModuleInstallProgress& progress);

}  // namespace qv::ai
