#include "core/platform_info.h"

#include <algorithm>
#include <initializer_list>

#include "core/process_path.h"

namespace qv::core {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_name(std::string_view key) {
  if (key.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(key.front())) return false;
  for (char c : key) {
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Non-empty parts joined by `sep`.
std::string join_present(std::initializer_list<std::string_view> parts, std::string_view sep) {
  std::string out;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

std::string_view value_of(const std::map<std::string, std::string, std::less<>>& vars,
                          std::string_view key) {
  auto it = vars.find(key);
  return it == vars.end() ? std::string_view{} : trim(it->second);
}

}  // namespace

boost::json::object platform_capabilities_record(const PlatformFacts& f) {
  // field                   rule on this platform
  // os                      "linux"
  // family                  "desktop"
  // canRunPython            python3 is an executable on PATH
  // canRunShell             bash or sh is an executable on PATH
  // shellSandboxEnforced    false: shell commands run unconfined
  // canSnapshotProcesses    /proc can be listed and read
  // canRunBackgroundTasks   true: background tasks are our own child processes
  // canPickWorkspaceDir     hasDisplay: the folder picker is a window dialog
  // canRevealInFileManager  hasDisplay: the file manager is a window
  // hasTray                 a StatusNotifierWatcher reports a registered host
  // canAttachFiles          true: attaching reads files by path
  // hasDisplay              an X11 display accepts a connection (Wayland alone: false)
  // canPickFilePaths        hasDisplay: the file picker is a window dialog
  boost::json::object o;
  o["os"] = "linux";
  o["family"] = "desktop";
  o["canRunPython"] = f.can_run_python;
  o["canRunShell"] = f.can_run_shell;
  o["shellSandboxEnforced"] = false;
  o["canSnapshotProcesses"] = f.can_snapshot_processes;
  o["canRunBackgroundTasks"] = true;
  o["canPickWorkspaceDir"] = f.has_display;
  o["canRevealInFileManager"] = f.has_display;
  o["hasTray"] = f.has_tray;
  o["canAttachFiles"] = true;
  o["hasDisplay"] = f.has_display;
  o["canPickFilePaths"] = f.has_display;
  return o;
}

boost::json::object diag_platform_record(const OsFacts& facts) {
  boost::json::object o;
  o["target"] = build_target();
  o["os_version"] = os_version_text(facts);
  return o;
}

std::string_view build_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-x86";
#elif defined(__arm__)
  return "linux-arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#else
  return "linux-unknown";
#endif
}

std::optional<std::string> unquote_os_release_value(std::string_view raw) {
  enum class Quote { kNone, kSingle, kDouble };
  raw = raw.substr(std::min(raw.find_first_not_of(" \t"), raw.size()));
  std::string out;
  std::size_t keep = 0;  // length of `out` that trailing-blank trimming must not cut
  Quote quote = Quote::kNone;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    switch (quote) {
      case Quote::kNone:
        if (c == '\\') {
          // A backslash at the very end would continue the line; there is none to continue.
          if (i + 1 < raw.size()) out += raw[++i];
          keep = out.size();
        } else if (c == '\'') {
          quote = Quote::kSingle;
        } else if (c == '"') {
          quote = Quote::kDouble;
        } else {
          out += c;
          if (!is_blank(c)) keep = out.size();
        }
        break;
      case Quote::kSingle:
        if (c == '\'') {
          quote = Quote::kNone;
          keep = out.size();
        } else {
          out += c;
        }
        break;
      case Quote::kDouble:
        if (c == '"') {
          quote = Quote::kNone;
          keep = out.size();
        } else if (c == '\\' && i + 1 < raw.size() &&
                   std::string_view("$`\"\\").find(raw[i + 1]) != std::string_view::npos) {
          out += raw[++i];
        } else {
          out += c;
        }
        break;
    }
  }
  if (quote != Quote::kNone) return std::nullopt;
  out.resize(keep);
  return out;
}

std::map<std::string, std::string, std::less<>> parse_os_release(std::string_view text) {
  std::map<std::string, std::string, std::less<>> vars;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);

    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    if (!is_name(key)) continue;
    auto value = unquote_os_release_value(line.substr(eq + 1));
    if (!value) continue;
    vars.insert_or_assign(std::string(key), std::move(*value));
  }
  return vars;
}

std::string os_version_text(const OsFacts& facts) {
  std::string distribution;
  if (facts.os_release) {
    const auto vars = parse_os_release(*facts.os_release);
    distribution = std::string(value_of(vars, "PRETTY_NAME"));
    if (distribution.empty()) {
      distribution = join_present({value_of(vars, "NAME"), value_of(vars, "VERSION_ID")}, " ");
    }
  }
  std::string kernel;
  // A kernel name without its release says nothing worth a part of its own.
  if (facts.uname && !trim(facts.uname->release).empty()) {
    kernel =
        "(" + join_present({trim(facts.uname->sysname), trim(facts.uname->release)}, " ") + ")";
  }
  return join_present({distribution, kernel}, " ");
}

std::optional<std::string> find_on_path(std::string_view program, std::string_view path_env) {
  if (program.find('/') != std::string_view::npos) return std::nullopt;
  auto found = find_executable_on(program, std::string(path_env));
  if (!found) return std::nullopt;
  return found->string();
}

}  // namespace qv::core
