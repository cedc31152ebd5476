/*
 * Supplies the real clock as one shared instance, created on first use.
 */
#include "shell/clock.h"

#include <thread>

namespace qv::shell {
namespace {

class SystemClock final : public Clock {
 public:
  std::uint64_t now_ms() override {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
  // Monotonic, so intervals measured with it stay correct when the wall clock is adjusted, unlike
  // differences of now_ms.
  std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& system_clock() {
  static SystemClock c;
  return c;
}

}  // namespace qv::shell
