// The observing commands: screenshots with their frames, thumbnails,
// element descriptions and waiting for a text or a reference.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "gui/gui_env.h"

namespace qv::gui {

struct ScreenshotArgs {
  std::optional<std::array<std::int32_t, 4>> region;
  std::optional<std::uint64_t> frame;
  std::optional<std::string> region_ref;
  std::optional<std::string> app;
  std::optional<std::uint32_t> pid;
  std::optional<bool> include_self;
};

struct DescribeArgs {
  std::optional<std::string> ref;
  std::optional<double> x, y;
  std::optional<std::uint64_t> frame;
  std::optional<bool> live;
};

struct ThumbArgs {
  std::optional<std::string> app;
  std::optional<std::uint32_t> pid;
};

struct WaitForArgs {
  std::optional<std::string> app;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> text;
  std::optional<std::string> ref;
  std::optional<bool> gone;
  std::optional<std::uint64_t> timeout_ms;
};

// Logical size of a capture: physical size ÷ scale, rounded half away from
// zero, saturated to u32.
std::uint32_t logical_extent(std::uint32_t physical, float scale);

core::Result<core::json::object> gui_screenshot(GuiEnv& env, const ScreenshotArgs& args);
core::Result<core::json::value> gui_describe(GuiEnv& env, const DescribeArgs& args);
// The base64 JPEG, or null.
core::Result<core::json::value> gui_thumb(GuiEnv& env, const ThumbArgs& args);
core::Result<core::json::object> gui_wait_for(GuiEnv& env, const WaitForArgs& args);

}  // namespace qv::gui
