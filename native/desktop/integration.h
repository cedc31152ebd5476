// The desktop integration of a running program: the session-bus thread with
// the notifier, the dock's launcher entry and the tray, and the services the
// desktop commands reach. The app and the test host each start one.
#pragma once

#include <functional>
#include <memory>

#include "core/result.h"

namespace qv::platform {
class DbusThread;
class SniTray;
}  // namespace qv::platform

namespace qv::desktop {

class DesktopIntegration {
 public:
  // Connects to the session bus when there is one (no bus: no tray and no
  // notifications) and installs the desktop services. `quit` starts the
  // quit handshake.
  static std::shared_ptr<DesktopIntegration> start(std::function<void()> quit);
  ~DesktopIntegration();

  // Builds the tray (plain and attention icons, the 13 entries, the boards
  // submenu) and registers it whenever a watcher appears. Without a bus
  // there is nothing to build.
  core::Status build_tray();
  // True while a watcher reports a registered tray host for our item.
  bool has_tray_host() const;

 private:
  DesktopIntegration() = default;
  std::shared_ptr<platform::DbusThread> bus_;
  std::unique_ptr<platform::SniTray> tray_;
};

}  // namespace qv::desktop
