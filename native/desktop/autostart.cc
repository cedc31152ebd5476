#include "desktop/autostart.h"

#include <unistd.h>

#include <cstdlib>

#include "core/data_dirs.h"
#include "core/fs.h"

namespace qv::desktop {
namespace {

// Exec quoting of desktop entries: the program in double quotes, with the
// characters that stay special inside them escaped (and the backslash of
// that escape escaped again, as the entry's string rules want).
std::string exec_quoted(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    quoted.push_back(c);
  }
  return quoted + "\"";
}

}  // namespace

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

core::Status XdgAutostart::set(bool enabled) {
  auto path = autostart_entry_path();
  if (!path) return core::err(path.error());
  if (!enabled) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    if (ec) return core::err("cannot remove " + path->string() + ": " + ec.message());
    return core::ok_status();
  }
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return core::err("cannot create " + path->parent_path().string() + ": " + ec.message());
  const std::string entry = "[Desktop Entry]\nType=Application\nName=Quorvik\nExec=" + exec_quoted(program_) +
                            " --autostart\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return core::write_file_atomic(path->string(), entry, 0644);
}

bool XdgAutostart::enabled() {
  auto path = autostart_entry_path();
  std::error_code ec;
  return path && std::filesystem::is_regular_file(*path, ec);
}

std::string running_program() {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "quorvik";
  return std::string(exe, static_cast<std::size_t>(n));
}

}  // namespace qv::desktop
