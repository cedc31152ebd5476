// The tray icon over D-Bus: a StatusNotifierItem with pixel icons and a
// DBusMenu of our own, registered with the StatusNotifierWatcher whenever one
// appears. A tray host exists while the watcher is owned and reports a
// registered host; every change of that is reported once.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/dbus_thread.h"
#include "core/rgba_image.h"
#include "platform/tray_menu.h"

namespace qv::platform {

class SniTray final : public TrayMenu {
 public:
  // All three run on the tray's own bus thread and must return quickly.
  struct Callbacks {
    std::function<void()> activate;                      // primary click on the icon
    std::function<void(const std::string& id)> clicked;  // a menu entry with an id
    std::function<void(bool has_host)> host_changed;
  };
  struct Config {
    std::string id = "main-tray";
    std::string title = "Quorvik";
    std::string tooltip = "Quorvik";
    core::RgbaImage icon;
    core::RgbaImage attention_icon;
    std::vector<TrayMenuEntry> entries;  // the menu, in order
    TrayMenuEntry submenu;               // kept out of the menu until inserted
    Callbacks callbacks;
  };

  // Exports the item and the menu on `bus` and starts watching for a
  // watcher.
  static core::Result<std::unique_ptr<SniTray>> start(std::shared_ptr<DbusThread> bus, Config config);
  ~SniTray() override;

  bool has_host() const { return has_host_.load(); }
  // The bus name under which the item is registered.
  std::string bus_name() const;

  core::Status set_text(std::string_view id, std::string_view text) override;
  core::Status set_enabled(std::string_view id, bool enabled) override;
  core::Status set_checked(std::string_view id, bool checked) override;
  core::Status set_tooltip(std::string_view text) override;
  core::Status set_attention_icon(bool attention) override;
  core::Status clear_submenu() override;
  core::Status append_submenu_entry(const TrayMenuEntry& entry) override;
  core::Status set_submenu_text(std::string_view text) override;
  core::Status insert_submenu(std::size_t index) override;
  core::Status remove_submenu() override;

  struct Impl;

 private:
  explicit SniTray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> has_host_{false};
};

}  // namespace qv::platform
