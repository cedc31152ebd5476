// A start at login waits, hidden, for a tray host to bring the window back
// from; when none has come after a bounded wait, the window shows, so the
// program is never running without a way to reach it.
#pragma once

#include <cstdint>

namespace qv::desktop {

inline constexpr std::uint64_t kLoginTrayWaitMs = 10'000;

class LoginWait {
 public:
  enum class Step { Wait, StayHidden, Show };
  explicit LoginWait(std::uint64_t start_ms) : start_ms_(start_ms) {}
  // Asked at start and then every so often until it stops answering Wait.
  Step step(std::uint64_t now_ms, bool tray_host) const {
    if (tray_host) return Step::StayHidden;
    return now_ms >= start_ms_ + kLoginTrayWaitMs ? Step::Show : Step::Wait;
  }

 private:
  std::uint64_t start_ms_;
};

}  // namespace qv::desktop
