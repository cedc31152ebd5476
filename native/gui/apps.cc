/*
 * Finds the application a command refers to and the rectangle of its largest window. Lookups that
 * may need time are polled until a deadline. A given pid takes precedence over a name, and with
 * neither the application in front is used. Name lookup narrows in steps, from an exact match
 * through a case-insensitive one to partial overlap, and then attaches by the pid it found.
 */
#include "gui/apps.h"

#include "core/command_error.h"
#include "gui/ax_text.h"

namespace qv::gui {
namespace {

using core::CommandErrorCode;
using core::coded_error;
using core::err;
constexpr std::chrono::milliseconds kPoll{100};

// Tries at least once, since the deadline is checked after the attempt; the last failure is
// returned as it is. With a 300 ms wait and instant attempts, tries fall at about 0, 100, 200 and
// 300 ms.
template <class F>
auto poll_until(GuiEnv& env, std::chrono::milliseconds wait, F attempt) -> decltype(attempt()) {
  const auto deadline = env.clock.steady_now() + wait;
  for (;;) {
    auto r = attempt();
    if (r || env.clock.steady_now() >= deadline) return r;
    env.clock.sleep_for(kPoll);
  }
}

// The pid of the window manager's active window, when it has one.
std::optional<std::uint32_t> active_window_pid(GuiEnv& env) {
  auto active = env.display.active_window();
  if (!active) return std::nullopt;
  auto windows = env.display.client_windows();
  if (!windows) return std::nullopt;
  for (const auto& w : *windows) {
    if (w.id == *active) return w.pid;
  }
  return std::nullopt;
}

}  // namespace

core::Result<AxApp> app_by_pid(GuiEnv& env, std::uint32_t pid, std::chrono::milliseconds wait) {
  return poll_until(env, wait, [&] { return env.ax.app_by_pid(pid); });
}

core::Result<AxApp> focused_app(GuiEnv& env, std::chrono::milliseconds wait) {
  return poll_until(env, wait, [&]() -> core::Result<AxApp> {
    // The window manager's answer is preferred. If it has no pid, or accessibility knows no
    // application with that pid, the accessibility layer's own notion of focus decides.
    if (auto pid = active_window_pid(env)) {
      if (auto app = env.ax.app_by_pid(*pid)) return app;
    }
    return env.ax.focused_app();
  });
}

// Empty both when no application is found within the quick wait and when the one found carries no
// pid.
std::optional<std::uint32_t> foreground_app_pid(GuiEnv& env) {
  auto app = focused_app(env, kQuickWait);
  if (!app) return std::nullopt;
  return app->pid;
}

core::Result<AxApp> resolve_app(GuiEnv& env, const std::optional<std::string>& name_in,
                                const std::optional<std::uint32_t>& pid) {
  if (pid) {
    auto app = app_by_pid(env, *pid, kAttachWait);
    if (!app) {
      return err(coded_error(CommandErrorCode::NOT_FOUND,
                             "no application with pid " + std::to_string(*pid) + ": " + app.error()));
    }
    return app;
  }
  // A name of nothing but white space counts as no name and leads to the foreground application.
  const std::string name = name_in ? trim_text(*name_in) : std::string();
  if (!name.empty()) {
    // A name containing a double quote skips the polled exact match and goes straight to the
    // looser comparison.
    if (name.find('"') == std::string::npos) {
      // Polling gives an application that is just starting 300 ms to appear. A failed listing is
      // retried in the same way.
      auto exact = poll_until(env, kQuickWait, [&]() -> core::Result<AxApp> {
        auto apps = env.ax.running_apps();
        if (!apps) return err(apps.error());
        for (auto& a : *apps) {
          if (a.name == name) return std::move(a);
        }
        return err("no exact match");
      });
      if (exact) return exact;
    }
    auto apps = env.ax.running_apps();
    if (!apps) {
      return err(coded_error(CommandErrorCode::NOT_FOUND,
                             "application \"" + name +
                                 "\" not found, and the running applications could not be listed: " + apps.error()));
    }
    const std::string q = lower_text(name);
    // Points into apps, so that list must stay alive and unchanged until the attach below is done.
    const AxApp* match = nullptr;
    for (const auto& a : *apps) {
      if (lower_text(a.name) == q) {
        match = &a;
        break;
      }
    }
    if (!match) {
      for (const auto& a : *apps) {
        const std::string l = lower_text(a.name);
        // Containment counts in both directions: "text" finds "Text Editor", and so does "Text
        // Editor 2". The first hit in list order wins, which is why the equality pass runs over
        // the whole list first.
        if (l.find(q) != std::string::npos || q.find(l) != std::string::npos) {
          match = &a;
          break;
        }
      }
    }
    if (match) {
      auto app = app_by_pid(env, match->pid.value_or(0), kAttachWait);
      if (!app) return err("found \"" + match->name + "\" but could not attach to it: " + app.error());
      return app;
    }
    std::string names;
    for (const auto& a : *apps) names += (names.empty() ? "" : ", ") + a.name;
    return err(coded_error(CommandErrorCode::NOT_FOUND, "application \"" + name + "\" not found. Currently running: " +
                                                            names + ". Use one of these names (or its pid)."));
  }
  if (auto p = foreground_app_pid(env)) {
    if (auto app = app_by_pid(env, *p, kAttachWait)) return app;
  }
  // Reached when no foreground pid was found or attaching to it failed; asks again with the longer
  // wait.
  auto app = focused_app(env, kAttachWait);
  if (!app) return err("failed to get the foreground application: " + app.error());
  return app;
}

// Looks only at direct children of the application's root and skips those without a usable size.
std::optional<ScreenRect> largest_window_rect(GuiEnv& env, const AxApp& app) {
  auto children = env.ax.element_children(app.root);
  if (!children) return std::nullopt;
  std::optional<ScreenRect> best;
  std::uint64_t best_area = 0;
  for (const auto& c : *children) {
    if (c.role != AxRole::Window && c.role != AxRole::Dialog) continue;
    if (!c.bounds || c.bounds->width == 0 || c.bounds->height == 0) continue;
    // Widened before multiplying so that a large area does not overflow.
    const std::uint64_t area = std::uint64_t(c.bounds->width) * c.bounds->height;
    // On equal areas the later child wins: of two 800 by 600 windows, both 480,000, the second is
    // returned.
    if (!best || area >= best_area) {
      best = c.bounds;
      best_area = area;
    }
  }
  return best;
}

std::optional<ScreenRect> main_window_rect(GuiEnv& env, std::uint32_t pid) {
  auto app = app_by_pid(env, pid, kQuickWait);
  if (!app) return std::nullopt;
  return largest_window_rect(env, *app);
}

}  // namespace qv::gui
