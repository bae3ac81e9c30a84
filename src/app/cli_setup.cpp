#include "app/cli_setup.hpp"

#include "app/register_commands.hpp"

namespace qv::app {

bool parse_cli_option(const std::vector<std::string>&, std::size_t&, CliOptions&) { return false; }

Status cli_setup(AppHandle&, const CliOptions&) {
  register_all_commands();
  return {};
}

}  // namespace qv::app
