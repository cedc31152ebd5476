// The uniform answer of the page-changing commands, the JPEG capture of a
// tab, the thumbnail job, and the rotating store of shot files.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/cdp_session.h"
#include "browser/tabs.h"

namespace qv::browser {

struct BrowserActionResult {
  std::string message;
  std::string url_before;
  std::string url;
  std::string title;
  std::vector<BrowserTab> opened_tabs;
  std::vector<std::string> console;
  std::vector<std::string> network;
  std::optional<std::string> value;
  std::optional<std::string> thumb;  // base64 JPEG, at most 320 px wide
  std::optional<std::string> shot;   // path of the stored shot
  std::optional<std::pair<double, double>> viewport;
  std::optional<std::pair<double, double>> point;
};

// Compact JSON, all twelve keys in order; numbers of "viewport" and "point"
// as doubles (1280.0), a non-finite one as null.
std::string action_result_json(const BrowserActionResult& result);

// "Page.captureScreenshot" as JPEG quality 80 of the viewport; nothing on
// any failure.
asio::awaitable<std::optional<std::string>> cdp_capture_jpeg(SessionRef session, std::string cdp_session);

inline constexpr std::uint32_t kShotMaxWidth = 1600;
inline constexpr std::uint32_t kThumbMaxWidth = 320;
inline constexpr auto kShotMaxAge = std::chrono::seconds(604'800);

// Shot files named "<epoch ms>-<n>.jpg" in a folder fixed once per run.
// Every 50th write (n = 0, 50, 100, ...) starts a prune of week-old files.
class ShotStore {
 public:
  using PruneLauncher = std::function<void(std::filesystem::path)>;
  // The default launcher prunes on a detached thread.
  explicit ShotStore(core::Clock& clock, PruneLauncher launch = {});

  // Fixes the folder; later calls change nothing. True when this call fixed it.
  bool fix_dir(std::filesystem::path dir);
  bool enabled() const;
  std::optional<std::filesystem::path> dir() const;
  // Writes the bytes as the next shot; its path, or nothing on any failure.
  std::optional<std::string> write(std::string_view jpeg);
  void set_counter(std::uint32_t n) { counter_ = n; }

 private:
  core::Clock& clock_;
  PruneLauncher launch_;
  mutable std::mutex mu_;
  std::optional<std::filesystem::path> dir_;
  std::atomic<std::uint32_t> counter_{0};
};

// The process's store (system clock, detached prune threads).
ShotStore& global_shot_store();

// Removes the files (never folders) of `dir` last written more than a week
// before `now`; everything it cannot read or delete is skipped.
void prune_old_snapshots(const std::filesystem::path& dir, std::filesystem::file_time_type now);

struct ActionThumb {
  std::optional<std::string> thumb;
  std::pair<double, double> viewport{0, 0};
  std::optional<std::string> shot;
};
// Blocking: decodes the capture, makes the thumbnail and, with a store, the
// shot (the browser's bytes as they came up to 1600 px wide, else a
// re-encoding at 1600 px).
ActionThumb make_action_thumb(std::string jpeg, double viewport_width, double viewport_height, ShotStore* store);

}  // namespace qv::browser
