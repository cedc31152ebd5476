#include "host/autostart.h"

#include <cstdlib>
#include <fstream>

#include "core/data_dirs.h"

namespace qv::host {

core::Result<std::filesystem::path> autostart_entry_path() {
  std::filesystem::path config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') {
    config = x;
  } else {
    auto home = core::home_dir();
    if (!home) return core::err(home.error());
    config = *home / ".config";
  }
  return config / "autostart" / "com.tarvell.quorvik.desktop";
}

core::Status enable_autostart(const std::string& program) {
  auto path = autostart_entry_path();
  if (!path) return core::err(path.error());
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return core::err("cannot create the autostart folder: " + ec.message());
  // Exec quoting of desktop entries: the program in double quotes.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    quoted.push_back(c);
  }
  quoted += "\"";
  std::ofstream o(*path, std::ios::trunc);
  o << "[Desktop Entry]\nType=Application\nName=Quorvik\nExec=" << quoted
    << " --autostart\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  if (!o) return core::err("cannot write " + path->string());
  return core::ok_status();
}

core::Status disable_autostart() {
  auto path = autostart_entry_path();
  if (!path) return core::err(path.error());
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  if (ec) return core::err("cannot remove " + path->string() + ": " + ec.message());
  return core::ok_status();
}

bool autostart_enabled() {
  auto path = autostart_entry_path();
  return path && std::filesystem::exists(*path);
}

}  // namespace qv::host
