/*
 * Supplies the real clock, with a sleep that ends early when a descriptor has something to report,
 * and a manual clock whose sleeps move its own time instead.
 */
#include "core/clock.h"

#include <poll.h>

#include <cerrno>
#include <thread>

namespace qv::core {
namespace {

class SystemClock final : public Clock {
 public:
  std::uint64_t now_ms() override {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // A date before 1970 is negative and would wrap to a huge unsigned value.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
  std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
  void sleep_unless_readable(int fd, std::chrono::milliseconds d) override {
    if (fd < 0) return sleep_for(d);
    pollfd p{fd, POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + d;
    for (;;) {
      // Recomputed on each turn so an interrupted poll does not lengthen the wait; under a
      // millisecond left rounds to 0 and ends it.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      int rc = ::poll(&p, 1, static_cast<int>(left.count()));
      if (rc < 0 && errno == EINTR) continue;
      // Not a descriptor that can be waited on: sleep out the rest.
      if (rc < 0 || (rc > 0 && (p.revents & POLLNVAL))) return sleep_for(left);
      if (rc > 0) return;
    }
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock c;
  return c;
}

void ManualClock::sleep_for(std::chrono::milliseconds d) {
  // A sleep of 5000 ms moves the offset by 5000 but really takes about 1 ms.
  offset_ms_ += d.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace qv::core
