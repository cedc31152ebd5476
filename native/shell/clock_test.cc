#include "shell/clock.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/process_fd.h"

namespace qv::shell {
namespace {

// A poll loop wakes as soon as its child ends, not at the end of its tick.
// The tick here is a minute, so waking early is told apart from sleeping it
// out with a margin no loaded machine comes near.
TEST(SystemClock, WakesOnceTheDescriptorIsReadable) {
  qv::core::UniqueFd fd(::eventfd(0, EFD_CLOEXEC));
  ASSERT_TRUE(fd);
  std::uint64_t one = 1;
  ASSERT_EQ(::write(fd.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
  auto start = std::chrono::steady_clock::now();
  system_clock().sleep_unless_readable(fd.get(), std::chrono::minutes(1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace qv::shell
