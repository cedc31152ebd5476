/*
 * Turns a saved window record and the attached monitors into a start position for the main window.
 * parse_saved_main yields a record or nothing, and decide_placement then chooses between restoring
 * that record and placing a window of a given size on one monitor. For a placement,
 * centred_position gives the outer corner and placement_line the log text. The functions share no
 * state, so each result depends on the arguments alone.
 */
#include "host/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/json.h"

namespace qv::host {
namespace {

// An absent key counts as success and leaves out untouched, so the caller's default stands. A
// value that is present must be an integer within T's range: -1 for an unsigned width fails.
template <class T>
bool read_int(const core::json::object& o, std::string_view key, T& out) {
  const core::json::value* v = o.if_contains(key);
  if (!v) return true;
  std::int64_t n;
  // A uint64 beyond the int64 maximum is refused here, since the cast would otherwise turn it
  // negative.
  if (v->is_int64()) n = v->get_int64();
  else if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) n = static_cast<std::int64_t>(v->get_uint64());
  else return false;
  if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) || n > static_cast<std::int64_t>(std::numeric_limits<T>::max())) return false;
  out = static_cast<T>(n);
  return true;
}

// The right and bottom edges are exclusive: a monitor at x 0 with width 1920 holds 0 to 1919, and
// 1920 belongs to its neighbour. Widening before the addition keeps the sum from overflowing.
bool holds(const MonitorRect& m, std::int64_t px, std::int64_t py) {
  return m.x <= px && px < static_cast<std::int64_t>(m.x) + m.width && m.y <= py &&
         py < static_cast<std::int64_t>(m.y) + m.height;
}

}  // namespace

std::optional<SavedMain> parse_saved_main(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed || !parsed->value.is_object()) return std::nullopt;
  const core::json::value* main = parsed->value.get_object().if_contains("main");
  if (!main || !main->is_object()) return std::nullopt;
  // A repeated key refuses the record instead of letting one of the two values win.
  if (parsed->has_duplicate("", "main")) return std::nullopt;
  for (const char* k : {"width", "height", "x", "y", "maximized"}) {
    if (parsed->has_duplicate("/main", k)) return std::nullopt;
  }
  const auto& o = main->get_object();
  SavedMain s;
  if (!read_int(o, "width", s.width) || !read_int(o, "height", s.height) || !read_int(o, "x", s.x) ||
      !read_int(o, "y", s.y)) {
    return std::nullopt;
  }
  if (const core::json::value* m = o.if_contains("maximized")) {
    if (!m->is_bool()) return std::nullopt;
    s.maximized = m->get_bool();
  }
  // Also catches a missing width or height, which read_int leaves at 0. A missing x or y is
  // accepted as 0.
  if (s.width == 0 || s.height == 0) return std::nullopt;
  return s;
}

// Works in scale-independent units, then multiplies back. For 1280x680 at 1.25 the area is
// 1024x544; the width becomes 819, the height 462 is raised to 640 and capped at 544, giving
// 1024x680.
Size default_window_size(const MonitorRect& m) {
  const double s = m.scale > 0 ? m.scale : 1.0;
  const double lw = m.work_width / s, lh = m.work_height / s;
  const double w = std::min(lw, std::max(std::floor(0.8 * lw), 400.0));
  const double h = std::min(lh, std::max(std::floor(0.85 * lh), 640.0));
  // Limits the value before the cast, because converting an out-of-range double to an integer is
  // undefined.
  auto clamp = [](double v) {
    v = std::round(v * 1.0);
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0));
  };
  return {clamp(w * s), clamp(h * s)};
}

Placement decide_placement(const std::optional<SavedMain>& saved, const std::vector<MonitorRect>& monitors,
                           std::size_t reference) {
  Placement p;
  // Must come before the reference is limited below, where size() - 1 would wrap on an empty list.
  if (monitors.empty()) {
    p.restore = saved.has_value();
    return p;
  }
  reference = std::min(reference, monitors.size() - 1);
  auto place = [&](Size size, std::size_t index, std::string reason) {
    p.place = true;
    p.size = size;
    p.index = index;
    p.reason = std::move(reason);
    return p;
  };
  if (!saved) return place(default_window_size(monitors[reference]), reference, "first launch");
  const SavedMain& g = *saved;
  const std::int64_t w = g.width, h = g.height;
  const std::int32_t cx = static_cast<std::int32_t>(g.x + static_cast<std::int32_t>(g.width) / 2);
  const std::int32_t cy = static_cast<std::int32_t>(g.y + static_cast<std::int32_t>(g.height) / 2);
  std::optional<std::size_t> home;
  // The centre decides first, and the earliest monitor in the list wins. Corners are tried only if
  // no monitor holds the centre.
  for (std::size_t i = 0; i < monitors.size() && !home; ++i) {
    if (holds(monitors[i], cx, cy)) home = i;
  }
  for (std::size_t i = 0; i < monitors.size() && !home; ++i) {
    const std::int64_t pts[4][2] = {{g.x, g.y}, {g.x + w, g.y}, {g.x, g.y + h}, {g.x + w, g.y + h}};
    for (const auto& pt : pts) {
      if (holds(monitors[i], pt[0], pt[1])) {
        home = i;
        break;
      }
    }
  }
  if (home) {
    const MonitorRect& m = monitors[*home];
    // The limit is the work area, not the full monitor, and an exact fit passes. A maximized
    // record skips the check.
    if (!g.maximized && (g.width > m.work_width || g.height > m.work_height)) {
      return place(default_window_size(m), *home, "saved size does not fit its screen");
    }
    p.restore = true;
    return p;
  }
  const MonitorRect& m = monitors[reference];
  if (g.width > m.work_width || g.height > m.work_height) {
    return place(default_window_size(m), reference, "saved position is off every screen and size does not fit");
  }
  return place(Size{g.width, g.height}, reference, "saved position is off every screen");
}

// The offset goes negative when window and frame exceed the work area, so the window overhangs
// both sides.
Point centred_position(const MonitorRect& m, Size size, Size frame) {
  const std::int64_t dx = static_cast<std::int64_t>(m.work_width) - (static_cast<std::int64_t>(size.width) + frame.width);
  const std::int64_t dy = static_cast<std::int64_t>(m.work_height) - (static_cast<std::int64_t>(size.height) + frame.height);
  return {static_cast<std::int32_t>(m.work_x + dx / 2), static_cast<std::int32_t>(m.work_y + dy / 2)};
}

std::string placement_line(Size size, Point at, std::size_t index, const MonitorRect& m, const std::string& reason) {
  std::string s = core::format_double(m.scale);
  // Prints scale 1.0 as "@1" while 1.25 stays whole.
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return "[quorvik] main window placed " + std::to_string(size.width) + "x" + std::to_string(size.height) + " at (" +
         std::to_string(at.x) + "," + std::to_string(at.y) + ") on screen " + std::to_string(index) + " (work " +
         std::to_string(m.work_width) + "x" + std::to_string(m.work_height) + " @" + s + ") (" + reason + ")";
}

}  // namespace qv::host
