// Test support: a plain client connection to a private session bus, for
// calling the objects a test exports and the fakes it starts.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <string>
#include <thread>

namespace qv::testing {

class DbusClient {
 public:
  explicit DbusClient(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~DbusClient() {
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }
  DbusClient(const DbusClient&) = delete;
  DbusClient& operator=(const DbusClient&) = delete;

  bool connected() const { return connection_ != nullptr; }

  // The reply (owned by the caller, g_variant_unref), or null on failure.
  GVariant* call(const std::string& dest, const std::string& path, const std::string& iface, const std::string& method,
                 GVariant* params, const char* reply_type = nullptr) {
    return g_dbus_connection_call_sync(connection_, dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), params,
                                       reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                       nullptr, nullptr);
  }

  // Waits until `name` has an owner on the bus.
  bool wait_for_name(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", name.c_str()), "(b)");
      gboolean has = FALSE;
      if (r) {
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
      }
      if (has) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

// Polls `pred` until it holds or `limit` passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qv::testing
