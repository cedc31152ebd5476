// Whether a tray host is present: a StatusNotifierWatcher on the session bus
// that reports a registered host. Each check opens its own short-lived bus
// connection, so a bus that changed since the last check is seen.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace qv::platform {

inline constexpr std::chrono::milliseconds kTrayCheckBudget{500};

// The session bus address: DBUS_SESSION_BUS_ADDRESS, else the per-user bus
// socket in XDG_RUNTIME_DIR when it exists. Never starts a bus of its own.
std::optional<std::string> session_bus_address();

// True when the bus at `address` has an owner of org.kde.StatusNotifierWatcher
// whose IsStatusNotifierHostRegistered is true. Any failure, or no answer
// within `budget` altogether, is false.
bool tray_host_registered(const std::string& address,
                          std::chrono::milliseconds budget = kTrayCheckBudget);

}  // namespace qv::platform
