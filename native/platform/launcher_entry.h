// The launcher entry signal that docks read for a count badge on the
// program's launcher.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dbus_thread.h"

namespace qv::platform {

// Sends com.canonical.Unity.LauncherEntry.Update for "application://<desktop
// file>": the count and whether it shows (count above 0).
void emit_launcher_count(DbusThread& bus, const std::string& desktop_file, std::int64_t count);

}  // namespace qv::platform
