// Time for the shell subsystem, injectable so that wait windows, burst
// windows and prompt tests run in tests without sleeping through them.
#pragma once

#include <chrono>
#include <cstdint>

namespace qv::shell {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock milliseconds since the Unix epoch (0 before it).
  virtual std::uint64_t now_ms() = 0;
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
  // Sleeps like sleep_for, but the system clock wakes up early once `fd`
  // becomes readable (a pidfd when its process ends), so a poll loop
  // notices an exit at once instead of at its next tick.
  virtual void sleep_unless_readable(int fd, std::chrono::milliseconds d) {
    (void)fd;
    sleep_for(d);
  }
};

Clock& system_clock();

}  // namespace qv::shell
