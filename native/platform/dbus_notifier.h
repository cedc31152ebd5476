// Notifications over org.freedesktop.Notifications on a bus thread of their
// own. Each one carries a "default" action; when the server reports that
// action, the notification's extra map goes to the activation handler.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dbus_thread.h"
#include "platform/notifier.h"

namespace qv::platform {

class DbusNotifier final : public Notifier {
 public:
  // `desktop_entry` names our .desktop file (without the suffix) for the
  // server's attribution.
  static std::unique_ptr<DbusNotifier> start(std::shared_ptr<DbusThread> bus, std::string app_name,
                                             std::string desktop_entry);
  ~DbusNotifier() override;

  core::Status show(const Notification& n) override;
  void on_activated(Activated handler) override;

 private:
  DbusNotifier() = default;
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* params, gpointer data);
  // Whether the server reads markup in bodies; asked once.
  bool body_markup();

  std::shared_ptr<DbusThread> bus_;
  std::string app_name_;
  std::string desktop_entry_;
  guint subscription_ = 0;
  std::mutex mu_;
  std::optional<bool> markup_;
  Activated handler_;
  std::map<std::uint32_t, std::map<std::string, std::string>> shown_;
};

}  // namespace qv::platform
