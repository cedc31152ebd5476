#include "core/shutdown.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/process.h"

namespace qv::core {
namespace {

using namespace std::chrono_literals;

TEST(ShutdownSteps, RunOnceSideBySideAndAHungStepIsLeftBehind) {
  ShutdownSteps steps;
  std::atomic<int> a{0}, b{0}, removed{0};
  std::promise<void> release;
  auto released = release.get_future().share();
  steps.add("a", [&] { ++a; });
  // b waits for a to have run: the steps run beside each other, not in turn.
  steps.add("b", [&] {
    while (a == 0) std::this_thread::sleep_for(1ms);
    ++b;
  });
  steps.add("hangs", [released] { released.wait(); }, 50ms);
  steps.remove(steps.add("removed", [&] { ++removed; }));

  EXPECT_EQ(steps.run(0ms), std::vector<std::string>({"hangs"}));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(removed, 0);
  EXPECT_TRUE(steps.run(0ms).empty()) << "a second quit does nothing";
  EXPECT_EQ(a, 1);
  release.set_value();
}

TEST(ShutdownSteps, EndOwnedChildrenAfterTheSteps) {
  ShutdownSteps steps;
  SpawnOptions o;
  o.program = "bash";
  o.args = {"-c", "trap '' TERM; echo ready; exec sleep 60"};
  auto child = spawn_process(o);
  ASSERT_TRUE(child.ok());
  // The trap is in place once it says so.
  char ready[6] = {};
  UniqueFd out = child->take_stdout();
  ASSERT_EQ(::read(out.get(), ready, sizeof ready), 6);
  bool alive_during_step = false;
  steps.add("look", [&] { alive_during_step = child->ref()->alive(); });
  steps.run(100ms);
  EXPECT_TRUE(alive_during_step) << "steps run before the children are ended";
  auto st = child->wait_for(5s);
  ASSERT_TRUE(st.ok() && *st);
  EXPECT_EQ((*st)->signal, SIGKILL) << "TERM was ignored, so KILL followed";
}

}  // namespace
}  // namespace qv::core
