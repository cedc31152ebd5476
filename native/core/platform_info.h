// What this machine can do and what it runs, as the records of
// `platform_capabilities` and `diag_platform`. The facts come from a
// `PlatformProbe`, so the records are built and tested without a display,
// a session bus or a particular distribution.
#pragma once

#include <boost/json/object.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::core {

// Facts looked up on the running machine; each capability rule lives in
// `platform_capabilities_record`.
struct PlatformFacts {
  bool can_run_python = false;          // python3 on PATH
  bool can_run_shell = false;           // bash or sh on PATH
  bool can_snapshot_processes = false;  // /proc can be listed and read
  bool has_display = false;             // an X11 display accepts a connection
  bool has_tray = false;                // a tray watcher reports a registered host
};

struct UnameFacts {
  std::string sysname;  // "Linux"
  std::string release;  // "6.1.0-18-amd64"
};

// The raw sources of the OS version line; absent when they cannot be read.
struct OsFacts {
  std::optional<std::string> os_release;  // text of the os-release file
  std::optional<UnameFacts> uname;
};

class PlatformProbe {
 public:
  virtual ~PlatformProbe() = default;
  // Looked up again on every call: PATH, DISPLAY and the session bus change.
  virtual PlatformFacts facts() const = 0;
  virtual OsFacts os_facts() const = 0;
};

// The capability record, fields in their fixed order.
boost::json::object platform_capabilities_record(const PlatformFacts& facts);

// {target, os_version}.
boost::json::object diag_platform_record(const OsFacts& facts);

// "linux-<arch>", the architecture this binary was compiled for.
std::string_view build_target();

// Assignments of an os-release text, with values unquoted; malformed lines
// are skipped and a later assignment replaces an earlier one.
std::map<std::string, std::string, std::less<>> parse_os_release(std::string_view text);

// One os-release value as the shell would read it: double and single quotes,
// backslash escapes, no expansion. Absent when a quote is left open.
std::optional<std::string> unquote_os_release_value(std::string_view raw);

// "<distribution> (<kernel>)": PRETTY_NAME, else NAME and VERSION_ID, then
// "(Linux <release>)"; missing parts are left out, nothing known gives "".
std::string os_version_text(const OsFacts& facts);

// The first absolute PATH entry holding `program` as an executable regular
// file: find_executable_on's lookup, as text. Empty and relative entries are
// skipped so that the current folder is never searched; a program name with a
// slash is not looked up.
std::optional<std::string> find_on_path(std::string_view program, std::string_view path_env);

}  // namespace qv::core
