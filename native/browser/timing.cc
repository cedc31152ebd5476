#include "browser/timing.h"

#include <mutex>

namespace qv::browser {
namespace {
std::mutex timing_mu;
BrowserTiming timing_value;
}  // namespace

BrowserTiming browser_timing() {
  std::lock_guard lock(timing_mu);
  return timing_value;
}

void set_browser_timing(const BrowserTiming& timing) {
  std::lock_guard lock(timing_mu);
  timing_value = timing;
}

}  // namespace qv::browser
