// Test support for the desktop tests: the one app host of the test program,
// which records every event, and a recording main window.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_host.h"
#include "core/window_ops.h"

namespace qv::desktop {

class RecordingHost final : public core::AppHost {
 public:
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Each event is written as "<name> <payload>", preceded by the window
  // operations recorded before it, so their order shows.
  void watch(std::shared_ptr<core::RecordingWindowOps> window) {
    std::lock_guard lock(mu_);
    window_ = std::move(window);
  }

 protected:
  void deliver(std::string_view event, const core::json::value& payload) override {
    std::lock_guard lock(mu_);
    if (window_) {
      for (auto& op : window_->take()) events_.push_back("window " + op);
    }
    events_.push_back(std::string(event) + " " + core::to_json(payload));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
  std::shared_ptr<core::RecordingWindowOps> window_;
};

// Installed on first use; the app host can be installed only once.
inline RecordingHost& test_app_host() {
  static auto host = [] {
    auto h = std::make_shared<RecordingHost>();
    core::install_app_host(h);
    return h;
  }();
  return *host;
}

}  // namespace qv::desktop
