#include "app/pending_commands.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "app/command_bodies.h"
#include "core/command_table.h"

namespace qv::app {
namespace {

// Every command either has a body or is on the not-yet-built list, never both;
// the list is printed so each change shows which commands it took off.
TEST(PendingCommands, ListAndRegisteredBodiesCoverTheTableExactly) {
  qv::core::CommandBodies bodies;
  register_all_commands(bodies);
  std::set<std::string_view> pending;
  for (auto n : commands_not_yet_built()) {
    EXPECT_NE(qv::core::find_command(n), nullptr) << n << " is not a command";
    EXPECT_TRUE(pending.insert(n).second) << n << " listed twice";
    EXPECT_EQ(bodies.find(n), nullptr) << n << " has a body but is still listed as not built";
  }
  for (const auto& c : qv::core::command_table()) {
    EXPECT_TRUE(bodies.find(c.name) != nullptr || pending.count(c.name)) << c.name << " has neither";
  }
  std::cout << "commands not yet built (" << pending.size() << "):";
  for (auto n : commands_not_yet_built()) std::cout << ' ' << n;
  std::cout << '\n';
}

}  // namespace
}  // namespace qv::app
