#include "shell/risk_rules.h"

#include <algorithm>
#include <array>
#include <set>

namespace qv::shell {
namespace {

using Words = std::vector<std::string_view>;

bool in(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Length of the white-space character at `i`, 0 when there is none.
std::size_t ws_len(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0x80) return 0;
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
  return 0;
}

std::vector<std::string> lowered_args(const Words& words) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < words.size(); ++i) out.push_back(ascii_lower(words[i]));
  return out;
}

std::string first_operand(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (!starts_with(a, "-")) return a;
  }
  return "";
}

bool has_arg(const std::vector<std::string>& args, std::string_view v) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a == v; });
}
bool has_arg_prefix(const std::vector<std::string>& args, std::string_view v) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return starts_with(a, v); });
}
bool has_force_flag(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == "-f" || (a.size() >= 7 && starts_with(a, "--force")); });
}

std::string strip_quotes(std::string_view s) {
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  return std::string(s);
}

bool is_package_query(const std::vector<std::string>& args) {
  if (args.empty()) return true;
  auto first = first_operand(args);
  if (!first.empty()) {
    return in(first, {"list", "ls", "info", "show", "search", "which", "config", "outdated", "deps", "uses", "home",
                      "doctor", "help", "cat", "desc", "tap-info", "livecheck", "audit"});
  }
  return has_arg(args, "-v") || has_arg(args, "-h") || has_arg(args, "--help") || has_arg(args, "--version");
}

bool is_system_query(std::string_view program, const std::vector<std::string>& args) {
  if (args.empty()) return true;
  if (program == "pmset") return has_arg(args, "-g");
  if (in(program, {"route", "ifconfig", "iptables"})) {
    return std::none_of(args.begin(), args.end(), [](const std::string& a) {
      return in(a, {"add", "set", "down", "flush", "delete", "up"});
    });
  }
  if (program == "scutil") return has_arg(args, "--get") || has_arg(args, "--dns") || has_arg(args, "--proxy");
  if (program == "diskutil") {
    auto f = first_operand(args);
    return f == "list" || f == "info";
  }
  if (program == "networksetup") {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) {
      return (a.size() >= 4 && starts_with(a, "-get")) || (a.size() >= 5 && starts_with(a, "-list"));
    });
  }
  return std::all_of(args.begin(), args.end(),
                     [](const std::string& a) { return in(a, {"-l", "-v", "list", "--help", "--version"}); });
}

std::optional<RiskHit> recursive_protected_rule(const std::vector<std::string>& args, std::string_view base) {
  bool recursive = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    if (a == "--recursive") return true;
    if (a.size() >= 2 && a[0] == '-' && a[1] != '-') {
      return a.find_first_of("rR", 1) != std::string::npos;
    }
    return false;
  });
  if (!recursive) return std::nullopt;
  for (const auto& a : args) {
    if (starts_with(a, "-") || !is_protected_path(a)) continue;
    RiskHit hit;
    hit.code = base == "Recursively deletes" ? "recursiveDelete" : "recursiveChmod";
    hit.message = std::string(base) + " a system or home directory: " + a;
    hit.params["target"] = a;
    return hit;
  }
  return std::nullopt;
}

}  // namespace

RiskHit risk_hit(std::string code, std::string message) { return RiskHit{std::move(message), std::move(code), {}}; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_ws(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    auto n = ws_len(s, b);
    if (!n) break;
    b += n;
  }
  s.remove_prefix(b);
  // Trailing: walk forward remembering the end of the last non-space char.
  std::size_t end = 0, i = 0;
  while (i < s.size()) {
    auto n = ws_len(s, i);
    if (n) {
      i += n;
    } else {
      ++i;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
      end = i;
    }
  }
  return s.substr(0, end);
}

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    auto n = ws_len(s, i);
    if (n) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
      i += n;
    } else {
      if (start == std::string_view::npos) start = i;
      ++i;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::vector<std::string_view> command_segments(std::string_view command) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  auto add_part = [&](std::string_view part) {
    std::size_t s = 0;
    for (;;) {
      auto amp = part.find("&&", s);
      auto piece = trim_ws(part.substr(s, amp == std::string_view::npos ? std::string_view::npos : amp - s));
      if (!piece.empty()) out.push_back(piece);
      if (amp == std::string_view::npos) break;
      s = amp + 2;
    }
  };
  for (std::size_t i = 0; i <= command.size(); ++i) {
    if (i == command.size() || command[i] == '\n' || command[i] == ';' || command[i] == '|') {
      add_part(command.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string_view file_name_part(std::string_view word) {
  std::string_view w = word;
  while (w.size() > 1 && w.back() == '/') w.remove_suffix(1);
  auto slash = w.rfind('/');
  std::string_view name = slash == std::string_view::npos ? w : w.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/") return word;
  return name;
}

bool is_wrapper_command(std::string_view name) {
  return in(name, {"env", "nohup", "nice", "ionice", "time", "timeout", "stdbuf", "command", "builtin", "exec",
                   "setsid", "caffeinate"});
}

std::vector<std::string_view> split_shell_words(std::string_view segment) {
  auto words = split_ws(segment);
  std::size_t i = 0;
  while (i < words.size()) {
    auto w = words[i];
    bool assignment = !w.empty() && w[0] != '-' && w[0] != '/' && w.find('=') != std::string_view::npos;
    if (assignment) {
      ++i;
      continue;
    }
    if (is_wrapper_command(ascii_lower(file_name_part(w)))) {
      ++i;
      while (i < words.size() && !words[i].empty() && (words[i][0] == '-' || (words[i][0] >= '0' && words[i][0] <= '9')))
        ++i;
      continue;
    }
    break;
  }
  return Words(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
}

std::optional<std::string> command_program(std::string_view segment) {
  auto words = split_shell_words(segment);
  if (words.empty()) return std::nullopt;
  return ascii_lower(file_name_part(words[0]));
}

bool read_only_command_list(std::string_view segment) {
  auto words = split_shell_words(segment);
  if (words.empty()) return true;
  auto program = ascii_lower(file_name_part(words[0]));
  static const std::set<std::string_view> kPlain = {
      "ls", "rg", "wc", "ps", "tr", "df", "du", "id", "jq", "nl", "od", "yq", "pwd", "dir", "cat", "cut", "top",
      "sed", "rev", "cmp", "xxd", "md5", "tty", "seq", "man", "ver", "vol", "date", "grep", "type", "head", "tail",
      "sort", "uniq", "stat", "file", "arch", "less", "more", "join", "comm", "diff", "tree", "true", "test", "expr",
      "lsof", "chcp", "echo", "uname", "which", "where", "nproc", "paste", "cksum", "sleep", "false", "alias",
      "query", "whoami", "column", "groups", "uptime", "md5sum", "shasum", "locale", "ulimit", "getmac", "printf",
      "dirname", "sw_vers", "vm_stat", "strings", "sha1sum", "whereis", "history", "netstat", "getconf", "findstr",
      "basename", "printenv", "hostname", "realpath", "readlink", "out-host", "get-item", "get-date", "get-help",
      "get-host", "get-disk", "tasklist", "ipconfig", "nslookup", "sha256sum", "get-alias", "test-path",
      "join-path", "write-host", "out-string", "get-member", "get-module", "get-random", "get-volume",
      "get-hotfix", "split-path", "systeminfo", "get-content", "get-process", "get-service", "get-command",
      "get-culture", "get-psdrive", "get-package", "sort-object", "format-list", "format-wide", "driverquery",
      "write-output", "get-location", "get-variable", "get-timezone", "get-filehash", "get-eventlog",
      "get-winevent", "group-object", "format-table", "resolve-path", "convert-path", "get-childitem",
      "get-clipboard", "get-partition", "get-wmiobject", "get-localuser", "select-object", "select-string",
      "convertto-csv", "get-netadapter", "measure-object", "compare-object", "convertto-json", "get-ciminstance",
      "get-appxpackage", "convertfrom-csv", "get-itemproperty", "get-computerinfo", "get-netipaddress",
      "convertfrom-json", "convertto-string", "write-information", "get-executionpolicy",
      "get-nettcpconnection", "get-itempropertyvalue"};
  if (kPlain.count(program)) return true;
  if (program == "go") return words.size() > 1 && (words[1] == "version" || words[1] == "env");
  if (program == "awk") return segment.find("system(") == std::string_view::npos;
  if (program == "git") {
    return words.size() > 1 &&
           in(words[1], {"log", "tag", "diff", "show", "grep", "blame", "status", "branch", "remote", "reflog",
                         "ls-tree", "describe", "shortlog", "ls-files", "cat-file", "rev-parse", "ls-remote",
                         "whatchanged", "for-each-ref"});
  }
  if (program == "find") {
    return std::none_of(words.begin(), words.end(), [](std::string_view w) {
      return in(w, {"-ok", "-fls", "-exec", "-okdir", "-delete", "-fprint", "-execdir", "-fprintf"});
    });
  }
  if (in(program, {"node", "npm", "pnpm", "python", "python3", "rustc", "cargo"})) {
    return std::all_of(words.begin() + 1, words.end(), [](std::string_view w) {
      return in(w, {"-v", "-V", "-h", "--help", "version", "--version"});
    });
  }
  return false;
}

std::optional<RiskHit> escalation_rules(std::string_view segment) {
  auto words = split_shell_words(segment);
  if (words.empty()) return std::nullopt;
  auto program = ascii_lower(file_name_part(words[0]));
  auto args = lowered_args(words);
  auto first = first_operand(args);
  auto with_program = [&](RiskHit h) {
    h.params["program"] = program;
    return h;
  };
  if (in(program, {"go", "cargo", "gem"})) {
    if (first != "install") return std::nullopt;
    return with_program(risk_hit("toolchainInstall", program + " install writes into the toolchain under the home directory"));
  }
  if (in(program, {"apt", "yum", "dnf", "nvm", "sdk", "brew", "port", "snap", "asdf", "choco", "scoop", "pacman",
                   "zypper", "winget", "rustup", "apt-get", "softwareupdate"})) {
    if (is_package_query(args)) return std::nullopt;
    std::string msg = "Modifies this machine through a system-level package manager: " + program + " " + first;
    while (!msg.empty() && msg.back() == ' ') msg.pop_back();
    auto h = with_program(risk_hit("systemPackageManager", msg));
    h.params["sub"] = first;
    return h;
  }
  if (in(program, {"npm", "bun", "pnpm", "yarn"})) {
    if (has_arg(args, "-g") || has_arg(args, "--global") || first == "global")
      return risk_hit("globalNodeInstall", "Installs a Node package globally, outside the workspace");
    return std::nullopt;
  }
  if (in(program, {"pip", "pip3", "pipx"})) {
    if (first == "install" || first == "uninstall")
      return risk_hit("pipOutsideWorkspace", "pip installs into a Python environment outside the workspace");
    return std::nullopt;
  }
  if (in(program, {"ssh", "sftp"})) {
    if (!args.empty()) return risk_hit("remoteExec", "Runs commands on a remote host");
    return std::nullopt;
  }
  if (program == "git") {
    if (first == "push" && has_force_flag(args)) return risk_hit("forcePush", "Force push overwrites remote history");
    if (first == "config" && (has_arg(args, "--global") || has_arg(args, "--system")))
      return risk_hit("gitGlobalConfig", "Rewrites home-directory or system-level git configuration");
    return std::nullopt;
  }
  if (in(program, {"dscl", "pmset", "mount", "route", "scutil", "umount", "diskutil", "ifconfig", "iptables",
                   "systemsetup", "dseditgroup", "networksetup", "xcode-select"})) {
    if (is_system_query(program, args)) return std::nullopt;
    return risk_hit("systemConfig", "Modifies system configuration");
  }
  if (in(program, {"kill", "pkill", "killall"})) return risk_hit("killOtherProcess", "Terminates processes outside this app");
  if (program == "open")
    return risk_hit("openApp", "Opens an app through the system; the new process is not bound by this sandbox");
  if (in(program, {"sc", "service", "crontab", "launchctl", "systemctl"}))
    return risk_hit("systemService", "Modifies system services or login items");
  if (program == "security") return risk_hit("keychainAccess", "Accesses the system keychain");
  if (program == "osascript") return risk_hit("osascript", "Drives other apps through AppleScript");
  if (program == "defaults" && in(first, {"write", "delete", "import", "rename"}))
    return risk_hit("macosDefaults", "Rewrites macOS preferences");
  return std::nullopt;
}

std::optional<RiskHit> critical_rules(std::string_view segment) {
  auto words = split_shell_words(segment);
  if (words.empty()) return std::nullopt;
  auto program = ascii_lower(file_name_part(words[0]));
  auto args = lowered_args(words);
  auto first = first_operand(args);
  std::optional<RiskHit> hit;
  if ((program.size() >= 4 && starts_with(program, "mkfs")) || in(program, {"newfs", "newfs_hfs", "newfs_apfs"})) {
    hit = risk_hit("formatFilesystem", "Formats a filesystem");
  } else if (in(program, {"sudo", "su", "doas", "runas", "pkexec"})) {
    hit = risk_hit("runAsAdmin",
                   "Runs with administrator privileges; once elevated, the sandbox and every grant this app holds no "
                   "longer apply");
  } else if (in(program, {"fdisk", "parted", "diskpart", "gpt"})) {
    hit = risk_hit("partitionDisk", "Disk partitioning operation");
  } else if (program == "spctl") {
    if (has_arg_prefix(args, "--master-disable") || has_arg_prefix(args, "--global-disable"))
      hit = risk_hit("disableGatekeeper", "Disables Gatekeeper app verification");
  } else if (in(program, {"nvram", "bless", "kmutil", "kextload", "kextunload"})) {
    hit = risk_hit("kernelExtension", "Modifies kernel extensions or boot configuration");
  } else if (in(program, {"chmod", "chown", "chgrp"})) {
    return recursive_protected_rule(args, "Recursively changes permissions on");
  } else if (program == "rm") {
    return recursive_protected_rule(args, "Recursively deletes");
  } else if (in(program, {"rmdir", "rd", "del"})) {
    bool s = has_arg(args, "/s") || has_arg(args, "/s/q");
    if (s && std::any_of(args.begin(), args.end(), [](const std::string& a) { return is_protected_path(a); }))
      hit = risk_hit("deleteSystemDir", "Recursively deletes a system-drive directory");
  } else if (program == "format") {
    if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return is_drive_root(a); }))
      hit = risk_hit("formatDrive", "Formats a disk partition");
  } else if (in(program, {"reboot", "halt", "shutdown", "poweroff"})) {
    hit = risk_hit("shutdownOrReboot", "Shuts down or reboots the system");
  } else if (program == "dd") {
    if (has_arg_prefix(args, "of=/dev/")) hit = risk_hit("writeRawDevice", "Writes to a raw device, destroying the data on the disk");
  } else if (program == "diskutil") {
    if (std::any_of(args.begin(), args.end(), [](const std::string& a) {
          return in(a, {"reformat", "zerodisk", "erasedisk", "randomdisk", "erasevolume", "eraseoptical",
                        "securederase", "partitiondisk"});
        }))
      hit = risk_hit("wipeDisk", "Erases or repartitions a disk");
  } else if (program == "csrutil") {
    if (has_arg(args, "disable")) hit = risk_hit("disableSip", "Disables System Integrity Protection (SIP)");
  } else if (program == "osascript") {
    if (ascii_lower(segment).find("administrator privileges") != std::string::npos)
      hit = risk_hit("appleScriptElevation", "Escalates privileges through AppleScript");
  } else if (program == "security") {
    if (in(first, {"dump-keychain", "find-generic-password", "find-internet-password"}))
      hit = risk_hit("exportKeychain", "Exports passwords from the system keychain");
  }
  if (hit) return hit;
  std::string compact;
  for (char c : segment) {
    if (c != ' ') compact.push_back(c);
  }
  if (starts_with(compact, ":(){")) return risk_hit("forkBomb", "Fork bomb; exhausts the system process table");
  return std::nullopt;
}

bool has_download_tool(std::string_view text) {
  for (auto token : split_ws(text)) {
    auto strip = [](char c) { return c == '\'' || c == '"' || c == '(' || c == ')' || c == '$'; };
    while (!token.empty() && strip(token.front())) token.remove_prefix(1);
    while (!token.empty() && strip(token.back())) token.remove_suffix(1);
    auto name = ascii_lower(file_name_part(token));
    if (in(name, {"curl", "wget", "fetch", "iwr", "invoke-webrequest", "httpie"})) return true;
  }
  return false;
}

bool is_drive_root(std::string_view arg) {
  std::string s = strip_quotes(arg);
  while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  return s.size() == 2 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z')) && s[1] == ':';
}

bool is_protected_path(std::string_view arg) {
  std::string s = strip_quotes(arg);
  if (ends_with(s, "/*")) s.resize(s.size() - 2);
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.empty() || in(s, {"~", "/*", "$home", "$HOME", "${HOME}", "${home}"})) return true;
  if (is_drive_root(s)) return true;
  return in(ascii_lower(s), {"/", "/system", "/library", "/usr", "/bin", "/sbin", "/etc", "/var", "/private",
                             "/applications", "/users", "/volumes", "/opt", "/dev", "/cores", "/home", "/root",
                             "/boot", "/proc", "/sys"});
}

bool is_harmless_device(std::string_view path) {
  return in(path, {"/dev/null", "/dev/zero", "/dev/tty", "/dev/fd", "/dev/stdout", "/dev/stderr"});
}

std::string normalize_path_lexically(std::string_view path) {
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    auto comp = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (comp == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(comp);
      }
    } else if (!comp.empty() && comp != ".") {
      parts.push_back(comp);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out;
}

bool path_within(std::string_view path, std::string_view root) {
  auto p = normalize_path_lexically(path);
  auto r = normalize_path_lexically(root);
  if (p == r) return true;
  if (r == "/") return !p.empty() && p[0] == '/';
  return p.size() > r.size() && starts_with(p, r) && p[r.size()] == '/';
}

bool cwd_names_workspace(std::string_view workspace, std::string_view cwd) {
  while (!cwd.empty() && cwd.back() == '/') cwd.remove_suffix(1);
  if (cwd.empty()) return false;
  auto root = normalize_path_lexically(workspace);
  if (normalize_path_lexically(cwd) == root && (cwd[0] == '/') == (root.size() && root[0] == '/')) return true;
  auto name = file_name_part(root);
  if (name.empty() || name == root) return false;
  return cwd == name || cwd == "./" + std::string(name);
}

}  // namespace qv::shell
