/*
 * Checks cancellation before and during a command, the purge age on a hand-driven clock, and the
 * waking of waiters. Purging happens only inside cancel_token_for and native_cancel, so the age
 * tests make extra calls with unrelated ids to trigger it; contains and size just look.
 */
#include "core/cancel_registry.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::core {
namespace {

using namespace std::chrono_literals;

TEST(CancelRegistry, CancelBeforeTheCommandRegistersStillTakesEffect) {
  CancelRegistry reg;
  reg.native_cancel("nc-x-1");
  auto scope = reg.cancel_token_for(std::string("nc-x-1"));
  EXPECT_TRUE(scope.cancelled());
}

TEST(CancelRegistry, WithoutIdTheTokenIsPrivateAndLeavesNoEntry) {
  CancelRegistry reg;
  auto scope = reg.cancel_token_for(std::nullopt);
  EXPECT_EQ(reg.size(), 0u);
  EXPECT_FALSE(scope.cancelled());
}

TEST(CancelRegistry, FinishedCommandRemovesItsEntry) {
  CancelRegistry reg;
  {
    auto scope = reg.cancel_token_for(std::string("nc-a-1"));
    EXPECT_TRUE(reg.contains("nc-a-1"));
    reg.native_cancel("nc-a-1");
    EXPECT_TRUE(scope.cancelled());
  }
  // The scope's end takes the entry away, cancelled or not, without waiting for the purge.
  EXPECT_EQ(reg.size(), 0u);
}

TEST(CancelRegistry, PurgesCancelledEntriesStrictlyOlderThanAMinute) {
  ManualClock clock;
  CancelRegistry reg(clock);
  reg.native_cancel("old");                          // created at 0 s, cancelled
  // Held to the end of the test, since a dropped scope would take the entry with it.
  auto kept = reg.cancel_token_for(std::string("live"));  // never cancelled
  clock.advance(60s);
  reg.native_cancel("probe");  // an access at exactly 60 s purges nothing
  EXPECT_TRUE(reg.contains("old"));
  clock.advance(1ms);
  // 60.001 s is over the limit. The returned scope dies at once, and so does its own entry.
  reg.cancel_token_for(std::string("other"));
  EXPECT_FALSE(reg.contains("old"));
  clock.advance(120s);
  reg.native_cancel("z");
  EXPECT_TRUE(reg.contains("live"));  // uncancelled entries are never purged
}

TEST(CancelRegistry, CancelledThirtySecondsInIsPurgedOnlyAfterSixtyFromCreation) {
  ManualClock clock;
  CancelRegistry reg(clock);
  auto scope = reg.cancel_token_for(std::string("nc-g-1"));
  clock.advance(30s);
  reg.native_cancel("nc-g-1");
  clock.advance(10s);
  reg.native_cancel("other");
  EXPECT_TRUE(reg.contains("nc-g-1"));
  // Now 61 s from creation but 31 s from the cancel, which shows the age is counted from creation.
  clock.advance(21s);
  reg.native_cancel("other2");
  EXPECT_FALSE(reg.contains("nc-g-1"));
}

TEST(CancelToken, WakesWaitersAndBlockedThreads) {
  auto token = std::make_shared<CancelToken>(std::chrono::steady_clock::now());
  int called = 0;
  auto h = token->add_waiter([&] { ++called; });
  // Adds 100 so a failed removal would show in the final count.
  auto removed = token->add_waiter([&] { called += 100; });
  token->remove_waiter(removed);
  std::thread t([&] { EXPECT_TRUE(token->wait_for(10s)); });
  token->cancel();
  token->cancel();  // only once
  t.join();
  EXPECT_EQ(called, 1);
  (void)h;
  int late = 0;
  EXPECT_EQ(token->add_waiter([&] { ++late; }), 0u);  // already cancelled: runs at once
  EXPECT_EQ(late, 1);
}

TEST(CancelSlot, PerThreadAndEmptyByDefault) {
  EXPECT_FALSE(current_token_cancelled());
  auto token = std::make_shared<CancelToken>(std::chrono::steady_clock::now());
  {
    CancelSlotGuard guard(token);
    EXPECT_FALSE(current_token_cancelled());
    token->cancel();
    EXPECT_TRUE(current_token_cancelled());
    // Starts true so that the false below must come from the other thread.
    bool other_thread = true;
    std::thread([&] { other_thread = current_token_cancelled(); }).join();
    EXPECT_FALSE(other_thread);
  }
  EXPECT_FALSE(current_token_cancelled());
}

}  // namespace
}  // namespace qv::core
