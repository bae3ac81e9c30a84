#pragma once
// Where the local agent host lives: the host script "agent_host.py" and the Python
// runtime that runs it, beside the program (directly, under "resources" or staged
// under "_up_") or named by QUORVANE_AGENT_HOST and QUORVANE_AGENT_PYTHON. Nothing
// is cached: every call looks at the disk and the environment afresh.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace qv::ai {

// The folder that holds the running program file; none when it cannot be read.
std::optional<std::filesystem::path> executable_directory();
// Tests put the program's folder elsewhere; nullopt restores the real one.
void set_executable_directory_override(std::optional<std::filesystem::path> dir);

// QUORVANE_AGENT_HOST when set (to anything, also empty), else the first existing
// "agent-host/agent_host.py" of the three places, else the first place's path.
// AI_AGENT_SETUP_REQUIRED when the program's folder is unknown.
Result<std::filesystem::path> locate_agent_host_script();
// QUORVANE_AGENT_PYTHON when set, else the first existing "agent-runtime/python.exe",
// else the bare command "python" (looked up on the program search path when started).
std::filesystem::path locate_agent_python();

// Moves staged "_up_/agent-host" and "_up_/agent-runtime" beside the program (rename,
// else copy), drops a staged copy whose target already exists, and removes "_up_"
// when it is left empty. Every failure is ignored.
void relocate_agent_folders();

// Copies a folder tree (links are copied as files); the first error ends it and the
// partial copy stays.
std::expected<void, std::error_code> copy_directory_tree(const std::filesystem::path& source,
                                                         const std::filesystem::path& target);

// The first "<folder>/python.exe" that is an existing file.
std::optional<std::filesystem::path> find_runtime_python(const std::vector<std::filesystem::path>& folders);

// The reply of ai_agent_status.
struct AiAgentStatus {
  bool script_available = false;
  std::string python_command;
  bool qwen_agent_available = false;
  std::string message;
};

// Never fails: the runtime module's installed test, the staged folders moved into
// place, the script located and the interpreter asked to import qwen_agent.
AiAgentStatus agent_host_status();
void write_agent_status(std::string& out, const AiAgentStatus& status);

}  // namespace qv::ai
