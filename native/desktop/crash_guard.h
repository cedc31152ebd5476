// The web view's crash guard, free of GTK: the shell reports what happened to
// the view's web process, the guard records it in the crash log and tells the
// shell what to do (cancel the page's fetches, end the process, reload).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/clock.h"

namespace qv::desktop {

// How the web process ended, as the shell read it.
enum class WebProcessEnd { Crashed, MemoryLimit, EndedByUs };

struct CrashGuardActions {
  std::function<void(const std::string& label)> cancel_fetches;
  // Ends the view's web process (an unresponsive one); the shell reports
  // that end as EndedByUs.
  std::function<void()> terminate;
  // Reloads the page after `delay` (0: at once).
  std::function<void(std::chrono::milliseconds delay)> reload;
};

inline constexpr std::uint64_t kUnresponsiveWindowMs = 60'000;
inline constexpr std::chrono::milliseconds kRepeatedReloadDelay{15'000};
// While the view stays unresponsive the shell reports it again this often.
inline constexpr std::chrono::milliseconds kUnresponsiveReportEvery{10'000};

class CrashGuard {
 public:
  CrashGuard(std::string label, core::Clock& clock, CrashGuardActions actions);

  void on_process_ended(WebProcessEnd how);
  // One report of an unresponsive web process. The first is only recorded;
  // a second within a minute ends the process and reloads; a third counts
  // as a new first.
  void on_unresponsive();

 private:
  void reload_after_failure(const std::string& kind, const std::string& detail, bool terminate = false);

  std::string label_;
  core::Clock& clock_;
  CrashGuardActions actions_;
  std::uint64_t last_unresponsive_ms_ = 0;
};

// The delay before a guard reload of `label` at `now_ms`: the third and every
// further reload within a minute waits 15 s. Each call counts as a reload.
std::chrono::milliseconds next_reload_delay(const std::string& label, std::uint64_t now_ms);

}  // namespace qv::desktop
