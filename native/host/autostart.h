// Launch at login: an XDG autostart entry that starts the program with the
// single argument "--autostart". The page cannot reach it; the native half
// uses it directly.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace qv::host {

core::Result<std::filesystem::path> autostart_entry_path();
core::Status enable_autostart(const std::string& program);
core::Status disable_autostart();
bool autostart_enabled();

}  // namespace qv::host
