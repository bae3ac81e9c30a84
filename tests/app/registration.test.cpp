// Every command of the table is served once the program registers its modules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/register_commands.hpp"
#include "commands/command_table.hpp"

namespace qv::app {
namespace {

TEST(Registration, EveryCommandIsBound) {
  register_all_commands();
  std::vector<std::string> unbound;
  for (const auto& d : commands::command_table())
    if (!commands::bound_function(d.name)) unbound.emplace_back(d.name);
  EXPECT_EQ(unbound, std::vector<std::string>{});
}

}  // namespace
}  // namespace qv::app
