#include "gui/observe.h"

#include <cmath>
#include <limits>

#include "core/base64.h"
#include "core/command_error.h"
#include "gui/apps.h"
#include "gui/ax_text.h"
#include "gui/input.h"
#include "gui/refs.h"
#include "media/image_fit.h"

namespace qv::gui {
namespace {

namespace json = core::json;
using core::err;

std::string rect_text(const ScreenRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "×" +
         std::to_string(r.height);
}

// Rectangle on a frame's image → logical screen rectangle.
ScreenRect frame_rect_to_screen(const ScreenshotFrame& f, const std::array<std::int32_t, 4>& r) {
  const double sx = double(f.logical_width) / std::max<std::uint32_t>(f.image_width, 1);
  const double sy = double(f.logical_height) / std::max<std::uint32_t>(f.image_height, 1);
  const double left = f.origin_x + r[0] * sx, top = f.origin_y + r[1] * sy;
  const double right = f.origin_x + (double(r[0]) + r[2]) * sx, bottom = f.origin_y + (double(r[1]) + r[3]) * sy;
  auto extent = [](double v) -> std::uint32_t {
    if (std::isnan(v)) return 1;
    const double r = std::round(v);
    if (r < 1) return 1;
    if (r > 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(r);
  };
  return ScreenRect{round_to_i32(left), round_to_i32(top), extent(right - left), extent(bottom - top)};
}

json::value element_info(const std::string& ref, const RefRecord& r) {
  json::object o;
  o["ref"] = ref;
  o["role"] = r.role_name;
  const auto& name = r.text ? r.text : r.name;
  o["name"] = name ? json::value(*name) : json::value(nullptr);
  o["secure"] = r.is_password;
  o["pid"] = r.pid;
  o["in_web"] = r.in_web;
  o["context"] = r.context ? json::value(*r.context) : json::value(nullptr);
  return o;
}

}  // namespace

std::uint32_t logical_extent(std::uint32_t physical, float scale) {
  const double s = (scale > 0) ? double(scale) : 1.0;
  const double v = std::round(physical / s);
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

core::Result<json::object> gui_screenshot(GuiEnv& env, const ScreenshotArgs& args) {
  std::optional<ScreenRect> rect;
  if (args.region_ref) {
    const std::string ref = normalise_ref(*args.region_ref);
    auto live = resolve_ref(env, *args.region_ref);
    if (!live) return err(live.error());
    if (!live->bounds) return err(ref + " has no position on screen, so it cannot be zoomed into.");
    const ScreenRect& b = *live->bounds;
    ScreenRect grown{b.x - 12, b.y - 12, b.width + 24, b.height + 24};
    if (auto rec = env.refs.copy(ref)) {
      if (auto win = main_window_rect(env, rec->pid)) {
        const std::int64_t l = std::max<std::int64_t>(grown.x, win->x), t = std::max<std::int64_t>(grown.y, win->y);
        const std::int64_t r = std::min<std::int64_t>(grown.x + std::int64_t(grown.width), win->x + std::int64_t(win->width));
        const std::int64_t bo = std::min<std::int64_t>(grown.y + std::int64_t(grown.height), win->y + std::int64_t(win->height));
        if (r <= l || bo <= t) {
          return err(ref + " is outside its window's visible area, so there is nothing of it to zoom into.");
        }
        grown = ScreenRect{static_cast<std::int32_t>(l), static_cast<std::int32_t>(t),
                           static_cast<std::uint32_t>(r - l), static_cast<std::uint32_t>(bo - t)};
      }
    }
    rect = grown;
  } else if (args.region && (*args.region)[2] > 0 && (*args.region)[3] > 0) {
    const auto& r = *args.region;
    if (args.frame) {
      auto f = env.frames.lookup(args.frame);
      if (!f) return err(f.error());
      if (auto s = check_window_unmoved(env, *f); !s) return err(s.error());
      rect = frame_rect_to_screen(*f, r);
    } else {
      rect = ScreenRect{r[0], r[1], static_cast<std::uint32_t>(r[2]), static_cast<std::uint32_t>(r[3])};
    }
  }
  ScreenshotFrame frame;
  bool window_found = true;
  if (args.app || args.pid) {
    auto app = resolve_app(env, args.app, args.pid);
    if (!app) return err(app.error());
    std::optional<ScreenRect> win;
    if (app->pid) win = main_window_rect(env, *app->pid);
    if (rect && win) {
      const std::int64_t l = rect->x, t = rect->y, r = l + rect->width, b = t + rect->height;
      if (l < win->x - 2 || t < win->y - 2 || r > win->x + std::int64_t(win->width) + 2 ||
          b > win->y + std::int64_t(win->height) + 2) {
        return err(core::coded_error(core::CommandErrorCode::INVALID_ARGUMENT,
                                     "region " + rect_text(*rect) + " is not inside the window of \"" + app->name +
                                         "\" (the window is at " + rect_text(*win) +
                                         "). Give a region within that window, or capture the whole display with "
                                         "full_screen."));
      }
    }
    if (!rect) {
      rect = largest_window_rect(env, *app);
      if (!rect) window_found = false;
    }
    if (win) {
      frame.window_bound = true;
      frame.pid = *app->pid;
      frame.window_x = win->x;
      frame.window_y = win->y;
      frame.window_width = win->width;
      frame.window_height = win->height;
    }
  }
  // Our own windows are blacked out unless the user let them be seen.
  std::vector<std::uint32_t> hide;
  if (args.include_self != true) hide.push_back(env.self_pid);
  auto img = env.display.capture(rect, hide);
  if (!img) return err(img.error());
  const float scale = img->scale > 0 ? img->scale : 1.0f;
  frame.logical_width = logical_extent(img->width, scale);
  frame.logical_height = logical_extent(img->height, scale);
  auto fitted = media::fit_image_to_payload(img->width, img->height, std::move(img->rgba));
  if (!fitted) return err(fitted.error());
  frame.image_width = fitted->width;
  frame.image_height = fitted->height;
  frame.origin_x = rect ? rect->x : 0;
  frame.origin_y = rect ? rect->y : 0;
  const std::uint64_t id = env.frames.record(frame);
  json::object o;
  o["base64"] = std::move(fitted->base64);
  o["mime"] = fitted->mime;
  o["width"] = fitted->width;
  o["height"] = fitted->height;
  o["logical_x"] = frame.origin_x;
  o["logical_y"] = frame.origin_y;
  o["logical_width"] = frame.logical_width;
  o["logical_height"] = frame.logical_height;
  o["scale"] = std::isfinite(scale) ? json::value(double(scale)) : json::value(nullptr);
  o["window_found"] = window_found;
  o["frame_id"] = id;
  return o;
}

core::Result<json::value> gui_describe(GuiEnv& env, const DescribeArgs& args) {
  if (args.ref) {
    if (args.live == true) {
      if (auto live = resolve_ref(env, *args.ref); !live) return err(live.error());
    }
    const std::string ref = normalise_ref(*args.ref);
    auto rec = env.refs.copy(ref);
    if (!rec) return json::value(nullptr);
    return element_info(ref, *rec);
  }
  if (!args.x || !args.y) return json::value(nullptr);
  auto f = env.frames.lookup(args.frame);
  if (!f) return json::value(nullptr);
  const double px = f->origin_x + *args.x * double(f->logical_width) / std::max<std::uint32_t>(f->image_width, 1);
  const double py = f->origin_y + *args.y * double(f->logical_height) / std::max<std::uint32_t>(f->image_height, 1);
  auto hit = env.refs.at_point(px, py);
  if (!hit) return json::value(nullptr);
  return element_info(hit->first, hit->second);
}

core::Result<json::value> gui_thumb(GuiEnv& env, const ThumbArgs& args) {
  auto app = resolve_app(env, args.app, args.pid);
  if (!app) return json::value(nullptr);
  auto rect = largest_window_rect(env, *app);
  if (!rect) return json::value(nullptr);
  auto img = env.display.capture(*rect, {});
  if (!img) return json::value(nullptr);
  const std::uint64_t need = std::uint64_t(img->width) * img->height * 4;
  if (img->rgba.size() < need || img->width == 0 || img->height == 0) return json::value(nullptr);
  std::string rgba = std::move(img->rgba);
  std::uint32_t w = img->width, h = img->height;
  if (w > 360) {
    std::uint32_t ow = 0, oh = 0;
    const std::uint32_t target_h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(double(h) * 360 / w)));
    rgba = media::downscale_to_fit(rgba, w, h, 4, 360, target_h, ow, oh);
    w = ow;
    h = oh;
  }
  std::string rgb;
  rgb.reserve(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i + 3 < rgba.size() && rgb.size() < std::size_t(w) * h * 3; i += 4) rgb.append(rgba, i, 3);
  auto jpeg = media::encode_jpeg_rgb(rgb, w, h, 60);
  if (!jpeg) return json::value(nullptr);
  return json::value(core::base64_encode(*jpeg));
}

core::Result<json::object> gui_wait_for(GuiEnv& env, const WaitForArgs& args) {
  std::optional<std::string> needle;
  if (args.text) {
    std::string t = lower_text(trim_text(*args.text));
    if (!t.empty()) needle = t;
  }
  if (!needle && !args.ref) {
    return err(core::coded_error(core::CommandErrorCode::INVALID_ARGUMENT,
                                 "wait_for requires text (or ref with gone=true)"));
  }
  const std::uint64_t timeout = std::clamp<std::uint64_t>(args.timeout_ms.value_or(5000), 200, 10000);
  const auto start = env.clock.steady_now();
  const bool gone = args.gone == true;
  for (;;) {
    env.ax.begin_command();
    bool met = false;
    std::optional<std::string> line;
    if (!args.ref) {
      auto app = resolve_app(env, args.app, args.pid);
      if (!app) return err(app.error());
      std::uint64_t budget = 8000;
      auto found = find_element_with_text(env, app->root, *needle, budget);
      met = found.has_value() != gone;
      if (found && !gone) {
        line = format_ax_node(*found, element_label(*found), std::nullopt, std::nullopt, std::nullopt, false);
      }
    } else {
      const bool present = resolve_ref(env, *args.ref).ok();
      met = present != gone;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(env.clock.steady_now() - start);
    if (met || waited.count() >= static_cast<long long>(timeout)) {
      if (!met) line.reset();
      json::object o;
      o["met"] = met;
      o["waited_ms"] = static_cast<std::uint64_t>(waited.count());
      o["line"] = line ? json::value(*line) : json::value(nullptr);
      return o;
    }
    env.clock.sleep_for(std::chrono::milliseconds(150));
  }
}

}  // namespace qv::gui
