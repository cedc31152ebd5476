// What every GUI routine works with: the accessibility layer, the display,
// the clock for waits and deadlines, and the process-wide state that lives
// as long as the program (element references and screenshot frames).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "platform/gui_access.h"

namespace qv::gui {

using platform::Accessibility;
using platform::AxApp;
using platform::AxElement;
using platform::AxRole;
using platform::Display;
using platform::ScreenRect;

// What a reference stands for.
struct RefRecord {
  std::vector<std::uint32_t> path;
  std::string role_name;
  std::optional<std::string> name;
  std::optional<std::string> text;
  std::optional<std::string> context;
  std::uint64_t element_key = 0;
  std::optional<ScreenRect> bounds;
  std::uint32_t pid = 0;
  bool is_password = false;
  bool in_web = false;
  bool is_branch = false;
};

inline constexpr std::size_t kRegistryPurgeThreshold = 20000;

// Reference text → record, behind one mutex; only short copies are made
// under it.
class RefRegistry {
 public:
  std::optional<RefRecord> copy(const std::string& ref) const;
  // Inserts a snapshot's records; over the threshold first drops every
  // record of `pid` and of processes that no longer exist.
  void merge(std::uint32_t pid, std::map<std::string, RefRecord> records);
  // Writes a new place back when the record still stands.
  void write_back(const std::string& ref, const std::vector<std::uint32_t>& path,
                  std::optional<std::uint64_t> key, const std::optional<ScreenRect>& bounds);
  // The smallest non-window, non-branch record whose bounds hold the point.
  std::optional<std::pair<std::string, RefRecord>> at_point(double x, double y) const;
  bool created() const;
  std::size_t size() const;
  // Tests and the purge ask whether a pid still runs.
  bool (*pid_alive)(std::uint32_t) = nullptr;

 private:
  mutable std::mutex mu_;
  std::optional<std::map<std::string, RefRecord>> map_;
};

// (pid, element key) → reference text, so an element keeps its reference.
class RefNumbering {
 public:
  std::string assign(std::uint32_t pid, std::uint64_t key);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::string> map_;
  std::uint64_t counter_ = 0;
};

// A recorded screenshot: where the image lay on the screen.
struct ScreenshotFrame {
  bool window_bound = false;
  std::uint32_t pid = 0;
  std::int32_t window_x = 0;
  std::int32_t window_y = 0;
  std::uint32_t window_width = 0;
  std::uint32_t window_height = 0;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::uint32_t logical_width = 0;
  std::uint32_t logical_height = 0;
};

inline constexpr std::size_t kFrameHistory = 32;

class FrameStore {
 public:
  std::uint64_t record(const ScreenshotFrame& f);
  // With an id: that frame while it is kept; without: the latest.
  core::Result<ScreenshotFrame> lookup(std::optional<std::uint64_t> id) const;

 private:
  std::atomic<std::uint64_t> counter_{1};
  mutable std::mutex history_mu_;
  std::deque<std::pair<std::uint64_t, ScreenshotFrame>> history_;
  mutable std::mutex latest_mu_;
  std::optional<ScreenshotFrame> latest_;
};

struct GuiEnv {
  Accessibility& ax;
  Display& display;
  core::Clock& clock;
  std::uint32_t self_pid = 0;
  RefRegistry refs;
  RefNumbering numbering;
  FrameStore frames;

  GuiEnv(Accessibility& a, Display& d, core::Clock& c, std::uint32_t self) : ax(a), display(d), clock(c), self_pid(self) {}
};

}  // namespace qv::gui
