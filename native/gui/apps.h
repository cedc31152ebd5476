// Which application a command means: by pid, by name, or the one in front;
// and the rectangle of an application's main window.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/result.h"
#include "gui/gui_env.h"

namespace qv::gui {

inline constexpr std::chrono::milliseconds kAttachWait{3000};
inline constexpr std::chrono::milliseconds kQuickWait{300};

// Polls every 100 ms until `wait` has passed.
core::Result<AxApp> app_by_pid(GuiEnv& env, std::uint32_t pid, std::chrono::milliseconds wait);
core::Result<AxApp> focused_app(GuiEnv& env, std::chrono::milliseconds wait);

core::Result<AxApp> resolve_app(GuiEnv& env, const std::optional<std::string>& name,
                                const std::optional<std::uint32_t>& pid);
std::optional<std::uint32_t> foreground_app_pid(GuiEnv& env);
std::optional<ScreenRect> largest_window_rect(GuiEnv& env, const AxApp& app);
std::optional<ScreenRect> main_window_rect(GuiEnv& env, std::uint32_t pid);

}  // namespace qv::gui
