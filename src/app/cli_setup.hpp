#pragma once
// What quorvane-cli sets up before it runs a command.
//   --workspace DIR   create the workspace in DIR, or reopen it when DIR already holds
//                     one, and run the command against it
//   --grant PATH      grant a path outside the workspace, as a dialog pick would
//                     (repeatable)
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.hpp"

namespace qv::app {

struct CliOptions {
  std::optional<std::filesystem::path> workspace;
  std::vector<std::filesystem::path> grants;
  std::vector<std::string> extra;  // options later modules learn
};

// Consumes args[i] (and its value) when it is an option of ours.
bool parse_cli_option(const std::vector<std::string>& args, std::size_t& i, CliOptions& options);
Status cli_setup(AppHandle& app, const CliOptions& options);

}  // namespace qv::app
