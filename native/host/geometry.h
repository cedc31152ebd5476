// Where the main window goes at start: its saved place when that still makes
// sense on the attached monitors, else centred at a size derived from one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::host {

struct SavedMain {
  std::uint32_t width = 0, height = 0;
  std::int32_t x = 0, y = 0;
  bool maximized = false;
};

struct MonitorRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  std::int32_t work_x = 0, work_y = 0;
  std::uint32_t work_width = 0, work_height = 0;
  double scale = 1.0;
};

// The "main" record of ".window-state.json"; nothing when absent, unreadable
// or of zero size.
std::optional<SavedMain> parse_saved_main(std::string_view file_text);

struct Size {
  std::uint32_t width, height;
};
Size default_window_size(const MonitorRect& m);

struct Placement {
  bool restore = false;  // apply the saved record as it is
  bool place = false;    // otherwise: centre `size` on monitor `index`
  Size size{0, 0};
  std::size_t index = 0;
  std::string reason;
};

// `reference` is the index of the window's current monitor in `monitors`.
Placement decide_placement(const std::optional<SavedMain>& saved, const std::vector<MonitorRect>& monitors,
                           std::size_t reference);

struct Point {
  std::int32_t x, y;
};
// Outer position that centres a w x h inner area (plus frame) in the work area.
Point centred_position(const MonitorRect& m, Size size, Size frame);

// "[quorvik] main window placed WxH at (X,Y) on screen I (work WxH @S) (reason)"
std::string placement_line(Size size, Point at, std::size_t index, const MonitorRect& m, const std::string& reason);

}  // namespace qv::host
