// Every command of the table is served once the program registers its modules: only the
// copilot's chat turn is still to come.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/register_commands.hpp"
#include "commands/command_table.hpp"

namespace qv::app {
namespace {

TEST(Registration, EveryBuiltCommandIsBound) {
  register_all_commands();
  std::vector<std::string> unbound;
  for (const auto& d : commands::command_table())
    if (!commands::bound_function(d.name)) unbound.emplace_back(d.name);
  EXPECT_EQ(unbound, (std::vector<std::string>{"ai_agent_send"}));
}

}  // namespace
}  // namespace qv::app
