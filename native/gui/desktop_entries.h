// Installed applications as XDG desktop entries, and turning a launch
// target (a desktop id, an entry's name, an entry file, a program) into an
// argv that runs without a shell.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace qv::gui {

struct DesktopEntry {
  std::string id;    // "org.example.App.desktop"
  std::string name;  // Name
  std::string file;  // base name of Exec's program
  std::filesystem::path path;
  std::vector<std::string> argv;  // Exec without field codes
};

// The applications folders in precedence order: $XDG_DATA_HOME (or
// ~/.local/share) then each of $XDG_DATA_DIRS (or /usr/local/share:/usr/share).
std::vector<std::filesystem::path> applications_folders();

// Entries shown to users (Type=Application, not NoDisplay or Hidden), each
// desktop id once, the earlier folder winning.
std::vector<DesktopEntry> installed_desktop_entries();

// Reads one entry file; none when it is not a launchable application.
std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& file, std::string id);

// Splits an Exec value into argv by the desktop entry quoting rules and
// drops field codes (%f, %U, ...); %c becomes the name, %k the file path.
std::optional<std::vector<std::string>> exec_argv(const std::string& exec, const std::string& name,
                                                  const std::string& path);

struct LaunchPlan {
  std::vector<std::string> argv;
  std::string name;  // the entry's name, or the program's base name
  std::optional<std::filesystem::path> entry;
};

// What `target` names: a desktop id, an entry whose Name or program matches,
// an entry file inside an applications folder, an executable path, or a
// program on PATH. Entry files elsewhere are refused.
core::Result<LaunchPlan> plan_launch(const std::string& target);

}  // namespace qv::gui
