/*
 * Connects the desktop services to the session bus and ties the tray to the command handlers.
 * DesktopIntegration::start installs the services whether or not a bus was reached, so autostart
 * and quit work without one. build_tray runs afterwards, because it uses the bus that start
 * stored, and it publishes the finished tray through install_tray_state. Clicks come back through
 * on_tray_activate and on_tray_menu_event, not through this object.
 */
#include "desktop/integration.h"

#include <cstdio>

#include "core/app_host.h"
#include "core/service_config.h"
#include "desktop/badge.h"
#include "desktop/desktop_commands.h"
#include "desktop/tray.h"
#include "platform/dbus_notifier.h"
#include "platform/launcher_entry.h"
#include "platform/sni_tray.h"
#include "platform/tray_watcher.h"

namespace qv::desktop {
namespace {

const std::string kDesktopEntry = std::string(core::kAppIdentifier);

}  // namespace

std::shared_ptr<DesktopIntegration> DesktopIntegration::start(std::function<void()> quit) {
  std::shared_ptr<DesktopIntegration> d(new DesktopIntegration());
  DesktopServices services;
  services.autostart = std::make_shared<XdgAutostart>(running_program());
  services.quit = std::move(quit);
  if (auto address = platform::session_bus_address()) {
    if (auto bus = platform::DbusThread::start(*address, "qv-desktop-bus")) {
      d->bus_ = std::move(bus).value();
      services.notifier = platform::DbusNotifier::start(d->bus_, "Quorvik", kDesktopEntry);
      // The installed services can outlive this object, so the callback holds the bus weakly; a
      // count that arrives after the bus thread is gone is dropped.
      std::weak_ptr<platform::DbusThread> weak = d->bus_;
      services.launcher_count = [weak](std::int64_t count) {
        if (auto bus = weak.lock()) platform::emit_launcher_count(*bus, kDesktopEntry + ".desktop", count);
      };
    } else {
      std::fprintf(stderr, "[quorvik] no session bus for the tray and notifications: %s\n", bus.error().c_str());
    }
  }
  install_desktop_services(std::move(services));
  return d;
}

DesktopIntegration::~DesktopIntegration() {
  // The published state points into tray_ without owning it, so it is withdrawn before the tray is
  // destroyed.
  install_tray_state(nullptr);
  tray_.reset();
}

core::Status DesktopIntegration::build_tray() {
  // A second call, like one without a bus, reports success and changes nothing.
  if (!bus_ || tray_) return core::ok_status();
  platform::SniTray::Config config;
  config.icon = tray_base_icon();
  config.attention_icon = make_attention_icon(config.icon);
  config.entries = tray_menu_entries(autostart_enabled());
  config.submenu = boards_submenu_entry();
  config.callbacks.activate = [] { on_tray_activate(); };
  config.callbacks.clicked = [](const std::string& id) { on_tray_menu_event(id); };
  // The page re-reads its capabilities (hasTray) and starts or stops its
  // tray host.
  config.callbacks.host_changed = [](bool) {
    if (auto app = core::installed_app_host()) app->emit("platform-capabilities-changed", nullptr);
  };
  auto tray = platform::SniTray::start(bus_, std::move(config));
  // On failure tray_ stays empty and no tray state is installed, so a later call starts over.
  if (!tray) return core::err(tray.error());
  tray_ = std::move(tray).value();
  // The tray commands reach the menu through a handle that does not own it.
  std::shared_ptr<platform::TrayMenu> menu(std::shared_ptr<platform::TrayMenu>{}, tray_.get());
  install_tray_state(std::make_shared<TrayState>(menu));
  return core::ok_status();
}

bool DesktopIntegration::has_tray_host() const { return tray_ && tray_->has_host(); }

}  // namespace qv::desktop
