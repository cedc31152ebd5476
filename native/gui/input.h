// Input on the user's desktop: pointer actions at a place (a reference, a
// pixel on a screenshot, or logical coordinates), key chords, typing, and
// the before/after comparison that reports whether the window changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "gui/gui_env.h"

namespace qv::gui {

struct InputArgs {
  std::string action;
  std::optional<double> x, y;
  std::optional<bool> logical;
  std::optional<double> x2, y2;
  std::optional<std::string> text;
  std::optional<std::string> scroll_direction;
  std::optional<std::int32_t> scroll_amount;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> app;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> ref;
  std::optional<std::uint64_t> frame;
  std::optional<bool> verify;
};

struct GuiInputResult {
  std::string message;
  std::optional<bool> changed;
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// A parsed chord: modifier keysyms in order, then the key's keysym.
struct KeyChord {
  std::vector<std::uint32_t> modifiers;
  std::uint32_t key = 0;
};
// The chord, or the INVALID_ARGUMENT text that refuses it; nothing is sent.
core::Result<KeyChord> parse_key_chord(std::string_view text);
// Modifiers down in order, the key down and up, modifiers up in reverse
// order, also after a failure; the first failure is answered.
core::Status press_chord(Display& d, const KeyChord& chord);

core::Status type_unicode_text(GuiEnv& env, std::string_view text);
core::Result<ScreenPoint> resolve_action_place(GuiEnv& env, std::optional<std::uint64_t> frame,
                                               std::optional<double> x, std::optional<double> y);
core::Status check_window_unmoved(GuiEnv& env, const ScreenshotFrame& f);
std::optional<ScreenRect> main_window_region(GuiEnv& env, const std::optional<std::string>& app,
                                             const std::optional<std::uint32_t>& pid);
bool action_changes_ui(std::string_view action);
core::Result<GuiInputResult> gui_input_action(GuiEnv& env, InputArgs args);

// Rounds half away from zero, NaN to 0, clamped to the i32 range.
std::int32_t round_to_i32(double v);

// The pixels of the rectangle, or nothing when the capture fails.
std::optional<std::string> capture_screen_quietly(GuiEnv& env, const ScreenRect& r);
// Samples at 60, 160, 320 and 520 ms after now until one differs.
std::optional<bool> screen_changed_since(GuiEnv& env, const ScreenRect& r, const std::string& before);

}  // namespace qv::gui
