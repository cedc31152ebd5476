#include "core/clock.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/process_fd.h"

namespace qv::core {
namespace {

// A poll loop wakes as soon as its child ends, not at the end of its tick.
// The tick here is a minute, so waking early is told apart from sleeping it
// out with a margin no loaded machine comes near.
TEST(SystemClock, WakesOnceTheDescriptorIsReadable) {
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC));
  ASSERT_TRUE(fd);
  std::uint64_t one = 1;
  ASSERT_EQ(::write(fd.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
  auto start = std::chrono::steady_clock::now();
  system_clock().sleep_unless_readable(fd.get(), std::chrono::minutes(1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A manual clock moves only by advance and sleeps, both clocks together.
struct ManualStep {
  const char* name;
  long long advance_ms;
  long long sleep_ms;
  std::uint64_t expected_ms;
};
void PrintTo(const ManualStep& s, std::ostream* os) { *os << s.name; }

class ManualClockSteps : public ::testing::TestWithParam<ManualStep> {};

TEST_P(ManualClockSteps, WallAndSteadyTimeMoveTogether) {
  const auto& row = GetParam();
  ManualClock clock(1000);
  const auto steady0 = clock.steady_now();
  EXPECT_EQ(clock.now_ms(), 1000u);
  clock.advance(std::chrono::milliseconds(row.advance_ms));
  clock.sleep_for(std::chrono::milliseconds(row.sleep_ms));
  EXPECT_EQ(clock.now_ms(), row.expected_ms);
  EXPECT_EQ(clock.steady_now() - steady0, std::chrono::milliseconds(row.expected_ms - 1000));
  // A manual clock hands a readable descriptor's wait to sleep_for.
  clock.sleep_unless_readable(-1, std::chrono::milliseconds(5));
  EXPECT_EQ(clock.now_ms(), row.expected_ms + 5);
}

INSTANTIATE_TEST_SUITE_P(Steps, ManualClockSteps,
                         ::testing::Values(ManualStep{"still", 0, 0, 1000}, ManualStep{"advanced", 250, 0, 1250},
                                           ManualStep{"slept", 0, 60000, 61000},
                                           ManualStep{"both", 15 * 60 * 1000, 1, 901001}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SystemClock, WallTimeIsTheEpochTime) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  const auto got = system_clock().now_ms();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GE(got, static_cast<std::uint64_t>(before));
  EXPECT_LE(got, static_cast<std::uint64_t>(after));
}

}  // namespace
}  // namespace qv::core
