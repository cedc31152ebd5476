// Time, injectable, so that every time-out, debounce, back-off and wait
// window is tested without sleeping through it: code takes a Clock&, the app
// passes system_clock(), tests a ManualClock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qv::core {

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

// Time that moves only when a test advances it or someone sleeps on it. Each
// sleep also yields a millisecond of real time, so that threads and children
// a polling loop waits for still make progress.
class ManualClock final : public Clock {
 public:
  static constexpr std::uint64_t kDefaultStartMs = 1'700'000'000'000ULL;
  explicit ManualClock(std::uint64_t start_ms = kDefaultStartMs) : start_ms_(start_ms) {}

  std::uint64_t now_ms() override { return start_ms_ + static_cast<std::uint64_t>(offset_ms_.load()); }
  std::chrono::steady_clock::time_point steady_now() override {
    return base_ + std::chrono::milliseconds(offset_ms_.load());
  }
  void sleep_for(std::chrono::milliseconds d) override;
  void advance(std::chrono::milliseconds d) { offset_ms_ += d.count(); }

 private:
  const std::uint64_t start_ms_;
  const std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
  std::atomic<long long> offset_ms_{0};
};

}  // namespace qv::core
