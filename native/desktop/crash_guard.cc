#include "desktop/crash_guard.h"

#include <map>
#include <mutex>
#include <vector>

#include "desktop/crash_log.h"

namespace qv::desktop {
namespace {

// WebKitGTK reports no exit code with the end of a web process.
constexpr const char* kNoExitCode = " exit=0x00000000";

std::mutex g_history_mu;
std::map<std::string, std::vector<std::uint64_t>>& reload_history() {
  static std::map<std::string, std::vector<std::uint64_t>> h;
  return h;
}

}  // namespace

std::chrono::milliseconds next_reload_delay(const std::string& label, std::uint64_t now_ms) {
  std::lock_guard lock(g_history_mu);
  auto& times = reload_history()[label];
  std::erase_if(times, [now_ms](std::uint64_t t) { return (now_ms > t ? now_ms - t : 0) >= kUnresponsiveWindowMs; });
  const std::size_t earlier = times.size();
  times.push_back(now_ms);
  return earlier >= 2 ? kRepeatedReloadDelay : std::chrono::milliseconds(0);
}

CrashGuard::CrashGuard(std::string label, core::Clock& clock, CrashGuardActions actions)
    : label_(std::move(label)), clock_(clock), actions_(std::move(actions)) {}

void CrashGuard::on_process_ended(WebProcessEnd how) {
  switch (how) {
    case WebProcessEnd::Crashed:
      reload_after_failure("render_exited", std::string("reason=crashed") + kNoExitCode);
      break;
    case WebProcessEnd::MemoryLimit:
      reload_after_failure("render_exited", std::string("reason=out_of_memory") + kNoExitCode);
      break;
    case WebProcessEnd::EndedByUs:
      // The unresponsive path ended it and has already scheduled the reload.
      break;
  }
}

void CrashGuard::on_unresponsive() {
  const std::uint64_t now = clock_.now_ms();
  const std::uint64_t age = now > last_unresponsive_ms_ ? now - last_unresponsive_ms_ : 0;
  const std::string detail = std::string("reason=unresponsive") + kNoExitCode;
  if (age >= kUnresponsiveWindowMs) {
    last_unresponsive_ms_ = now;
    append_crash_record(label_, "render_unresponsive_once", detail, clock_);
    return;
  }
  last_unresponsive_ms_ = 0;
  reload_after_failure("render_unresponsive", detail, /*terminate=*/true);
}

void CrashGuard::reload_after_failure(const std::string& kind, const std::string& detail, bool terminate) {
  if (actions_.cancel_fetches) actions_.cancel_fetches(label_);
  append_crash_record(label_, kind, detail, clock_);
  // A hung process would hold the reload: it goes first, after the record.
  if (terminate && actions_.terminate) actions_.terminate();
  const auto delay = next_reload_delay(label_, clock_.now_ms());
  if (actions_.reload) actions_.reload(delay);
}

}  // namespace qv::desktop
