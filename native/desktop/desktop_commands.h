// The desktop-integration commands (tray, launch at login, notifications,
// badge and attention, title bar, launch background, blackbox and crash
// scene) and the services they reach. Both the app and the test host
// register them; each side installs its own services.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/command_router.h"
#include "core/rgba_image.h"
#include "desktop/autostart.h"
#include "platform/notifier.h"

namespace qv::desktop {

struct DesktopServices {
  // Also installed as the process-wide notifier; none: notify_show fails.
  std::shared_ptr<platform::Notifier> notifier;
  // The dock's count badge; optional.
  std::function<void(std::int64_t count)> launcher_count;
  std::shared_ptr<Autostart> autostart;
  // Starts the quit handshake ("app-will-quit", then exit on the page's
  // acknowledgement or after 3 s, never before 300 ms).
  std::function<void()> quit;
  core::Clock* clock = &core::system_clock();
};

// A later install replaces the earlier one; it also hooks the notifier's
// activations (show the window, then "notification-activated").
void install_desktop_services(DesktopServices services);
DesktopServices desktop_services();

void register_desktop_commands(core::CommandBodies& bodies);

// What a tray click does (on the tray's thread): the window shown for some,
// "tray-action" for most, launch at login toggled, the quit handshake.
void on_tray_menu_event(const std::string& id);
void on_tray_activate();

// Switches launch at login and reads it back; keeps the tray's check mark
// and tells the page ("autostart-changed") whatever the outcome. Answers the
// state read back or the facility's error.
core::Result<bool> set_autostart(bool enabled);
bool autostart_enabled();

// The window icon with the badge dot in its corner (count ≥ 1) or plain.
core::RgbaImage window_icon_for_badge(std::int64_t count);

}  // namespace qv::desktop
