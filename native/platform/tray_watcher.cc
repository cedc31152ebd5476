#include "platform/tray_watcher.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/glib_handles.h"

namespace qv::platform {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// Cancels its cancellable once the budget is spent; GIO's connection set-up
// has no time-out of its own, and a bus that accepts but never answers must
// not hold the caller.
class CancelAfter {
 public:
  explicit CancelAfter(std::chrono::milliseconds budget)
      : deadline_(std::chrono::steady_clock::now() + budget),
        cancellable_(g_cancellable_new()),
        timer_([this] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_until(lock, deadline_, [this] { return done_; })) {
            g_cancellable_cancel(cancellable_.get());
          }
        }) {}
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;
  ~CancelAfter() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    timer_.join();
  }

  GCancellable* cancellable() const { return cancellable_.get(); }

  // What is left of the budget for a D-Bus call, at least 1 ms.
  int remaining_ms() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    return left.count() < 1 ? 1 : static_cast<int>(left.count());
  }

 private:
  const std::chrono::steady_clock::time_point deadline_;
  GObjectPtr<GCancellable> cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread timer_;  // last: starts once everything above exists
};

// A private connection is ours to close; closing first lets the GDBus worker
// drop its reference at once.
struct ConnectionClose {
  void operator()(GDBusConnection* c) const {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ConnectionClose>;

}  // namespace

std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return std::string(address);
  }
  // GIO's own fallback would autolaunch a bus daemon when an X display is
  // present; a capability check must not start one, so only an existing
  // per-user socket is used.
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir == nullptr || runtime_dir[0] != '/') return std::nullopt;
  const std::string socket_path = std::string(runtime_dir) + "/bus";
  struct stat st {};
  if (::stat(socket_path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  GCharPtr escaped(g_dbus_address_escape_value(socket_path.c_str()));
  return "unix:path=" + std::string(escaped.get());
}

bool tray_host_registered(const std::string& address, std::chrono::milliseconds budget) {
  CancelAfter limit(budget);
  GErrorSlot error;
  ConnectionPtr connection(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, limit.cancellable(), error.out()));
  if (!connection) return false;

  // Without auto-start an unowned name fails at once instead of the bus
  // starting a watcher service just to answer us.
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, limit.remaining_ms(),
      limit.cancellable(), error.out()));
  if (!reply) return false;
  GVariant* inner_raw = nullptr;
  g_variant_get(reply.get(), "(v)", &inner_raw);
  GVariantPtr inner(inner_raw);
  return inner && g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(inner.get());
}

}  // namespace qv::platform
