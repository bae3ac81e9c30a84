#pragma once
// What quorvane-cli sets up before it runs a command.
#include <string>
#include <vector>

#include "commands/app_handle.hpp"

namespace qv::app {

struct CliOptions {
  std::vector<std::string> extra;  // options later modules learn
};

// Consumes args[i] (and its value) when it is an option of ours.
bool parse_cli_option(const std::vector<std::string>& args, std::size_t& i, CliOptions& options);
Status cli_setup(AppHandle& app, const CliOptions& options);

}  // namespace qv::app
