/*
 * Describes a Linux host as JSON: its shell and tools on one side, its largest memory users on the
 * other. machine_info starts one asynchronous version probe per table entry and collects the
 * answers in table order, leaving out tools that gave none. process_snapshot scans /proc into
 * records until its time budget runs out, then snapshot_json ranks them and sums them per
 * application name.
 */
#include "shell/machine_info.h"

#include <dirent.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <unordered_map>

#include "core/data_dirs.h"
#include "core/process.h"
#include "core/url_idna.h"

namespace qv::shell {

namespace json = qv::core::json;

const std::vector<ToolProbe>& tool_probes() {
  static const std::vector<ToolProbe> probes = {
      {"git", {"--version"}},     {"node", {"--version"}},   {"pnpm", {"--version"}},
      {"npm", {"--version"}},     {"python3", {"--version"}}, {"python", {"--version"}},
      {"rustc", {"--version"}},   {"cargo", {"--version"}},  {"go", {"version"}}};
  return probes;
}

qv::core::Result<json::object> machine_info(const std::optional<std::string>& workspace,
                                            std::chrono::milliseconds probe_limit) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // This check comes before the probes start because a future from std::async blocks in its
  // destructor; a later return would have to wait for them.
  if (ec) return qv::core::err(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  std::vector<std::future<std::optional<ToolInfo>>> futures;
  for (const auto& p : tool_probes()) {
    // Capturing p by reference is fine here because it points into a static table that outlives
    // the threads.
    futures.push_back(std::async(std::launch::async, [&p, probe_limit] {
      return probe_tool_version(p.name, p.args, probe_limit);
    }));
  }
  utsname u{};
  std::string arch = ::uname(&u) == 0 ? u.machine : "unknown";
  json::object o;
  o["os"] = "linux";
  o["arch"] = arch;
  o["defaultShell"] = pick_shell().program;
  o["cwd"] = qv::core::display_path(cwd);
  if (workspace) {
    auto c = std::filesystem::canonical(std::filesystem::path(*workspace), ec);
    // A workspace that cannot be resolved, such as a missing directory, is reported as it was
    // given.
    o["workspace"] = ec ? *workspace : qv::core::display_path(c);
  } else {
    o["workspace"] = nullptr;
  }
  json::array tools;
  for (auto& f : futures) {
    std::optional<ToolInfo> t;
    // get rethrows whatever the probe threw; swallowing it loses that one tool instead of the
    // whole answer.
    try {
      t = f.get();
    } catch (...) {
    }
    if (!t) continue;
    json::object e;
    e["name"] = t->name;
    e["path"] = t->path;
    e["version"] = t->version;
    tools.emplace_back(std::move(e));
  }
  o["tools"] = std::move(tools);
  return o;
}

std::string app_name_of(const std::string& command) {
  std::size_t start = 0;
  for (;;) {
    auto slash = command.find('/', start);
    auto piece = command.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // The first matching component wins, so "/Applications/Foo.app/Contents/MacOS/Bar" gives
    // "Foo". A component that is just ".app" is too short to count.
    if (piece.size() > 4 && piece.compare(piece.size() - 4, 4, ".app") == 0) return piece.substr(0, piece.size() - 4);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // Trailing slashes would leave an empty last component: "/opt/tool/" becomes "/opt/tool" and
  // gives "tool". A lone "/" is kept and returned as it is.
  std::string trimmed = command;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto slash = trimmed.rfind('/');
  auto last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  return last.empty() ? command : last;
}

json::object snapshot_json(std::vector<ProcessEntry> entries, std::size_t limit) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ProcessEntry& a, const ProcessEntry& b) { return a.rss_bytes > b.rss_bytes; });
  struct App {
    std::string name;
    std::uint64_t rss = 0;
    std::uint64_t count = 0;
  };
  std::vector<App> apps;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& e : entries) {
    auto name = app_name_of(e.command);
    // apps.size() is the position a new group is about to take, and emplace ignores it for a known
    // name. Processes node, bash, node therefore map to positions 0, 1, 0.
    auto [it, fresh] = index.emplace(name, apps.size());
    if (fresh) apps.push_back(App{name, 0, 0});
    apps[it->second].rss += e.rss_bytes;
    apps[it->second].count += 1;
  }
  // Grouping covers all entries before the limit applies, so an application made of many small
  // processes can still rank high. The positions in index no longer hold after this sort.
  std::stable_sort(apps.begin(), apps.end(), [](const App& a, const App& b) { return a.rss > b.rss; });
  json::object o;
  o["totalMemoryBytes"] = nullptr;
  json::array procs, app_list;
  for (std::size_t i = 0; i < entries.size() && i < limit; ++i) {
    json::object p;
    p["pid"] = entries[i].pid;
    p["rssBytes"] = entries[i].rss_bytes;
    p["name"] = entries[i].name;
    p["command"] = entries[i].command;
    procs.emplace_back(std::move(p));
  }
  for (std::size_t i = 0; i < apps.size() && i < limit; ++i) {
    json::object a;
    a["name"] = apps[i].name;
    a["rssBytes"] = apps[i].rss;
    a["processCount"] = apps[i].count;
    app_list.emplace_back(std::move(a));
  }
  o["topProcesses"] = std::move(procs);
  o["topApps"] = std::move(app_list);
  return o;
}

json::object process_snapshot(std::optional<std::uint64_t> limit_arg, std::chrono::milliseconds budget) {
  // An explicit 0 becomes 1 and 200 becomes 50.
  std::size_t limit = static_cast<std::size_t>(std::clamp<std::uint64_t>(limit_arg.value_or(10), 1, 50));
  auto deadline = std::chrono::steady_clock::now() + budget;
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<ProcessEntry> entries;
  if (DIR* dir = ::opendir("/proc")) {
    while (dirent* d = ::readdir(dir)) {
      // Running out of time is not an error: the entries gathered so far are ranked as they are.
      if (std::chrono::steady_clock::now() > deadline) break;
      char* end = nullptr;
      long pid = std::strtol(d->d_name, &end, 10);
      // Entries such as "self" or "meminfo" are not whole positive numbers and are skipped.
      if (pid <= 0 || !end || *end) continue;
      std::string base = std::string("/proc/") + d->d_name;
      std::ifstream statm(base + "/statm");
      unsigned long long size = 0, resident = 0;
      // A process can end between the listing and this read, so a failed read just skips it.
      if (!(statm >> size >> resident)) continue;
      std::string comm;
      std::getline(std::ifstream(base + "/comm"), comm);
      if (comm.empty()) continue;
      std::string argv0;
      // Arguments in cmdline are separated by NUL bytes, so reading up to the first one yields
      // argv[0]. Kernel threads have an empty cmdline and fall back to comm.
      std::getline(std::ifstream(base + "/cmdline", std::ios::binary), argv0, '\0');
      ProcessEntry e;
      e.pid = static_cast<std::int32_t>(pid);
      // statm counts pages: 2560 resident pages of 4096 bytes make 10485760 bytes.
      e.rss_bytes = resident * static_cast<unsigned long long>(page);
      e.name = qv::core::utf8_sanitize(comm);
      e.command = qv::core::utf8_sanitize(argv0.empty() ? comm : argv0);
      entries.push_back(std::move(e));
    }
    ::closedir(dir);
  }
  return snapshot_json(std::move(entries), limit);
}

}  // namespace qv::shell
