#include "browser/managed_launch.h"

#include <unistd.h>

#include "browser/bounded_wait.h"
#include "browser/browser_locations.h"
#include "browser/cdp_connect.h"
#include "browser/devtools_port_owner.h"
#include "browser/stderr_tail.h"
#include "browser/timing.h"
#include "core/command_error.h"
#include "core/data_dirs.h"
#include "core/fs.h"
#include "core/json.h"

namespace qv::browser {

namespace fs = std::filesystem;
using core::CommandErrorCode;
using core::coded_error;

std::vector<std::string> managed_browser_args(const fs::path& profile, bool headless, bool as_root) {
  std::vector<std::string> args = {
      "--remote-debugging-port=0",
      "--user-data-dir=" + profile.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-session-crashed-bubble",
      "--disable-features=Translate,MediaRouter,PasswordLeakDetection",
      "--window-size=1280,900",
  };
  if (as_root) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  if (headless) args.push_back("--headless=new");
  return args;
}

const json::object& managed_preferences_patch() {
  static const json::object patch = {
      {"credentials_enable_service", false},
      {"profile", {{"password_manager_enabled", false}, {"password_manager_leak_detection", false}}},
      {"autofill", {{"profile_enabled", false}, {"credit_card_enabled", false}}},
      {"translate", {{"enabled", false}}},
  };
  return patch;
}

void patch_profile_preferences(const fs::path& profile) {
  const fs::path folder = profile / "Default";
  const fs::path file = folder / "Preferences";
  json::value prefs = json::object();
  if (auto text = core::read_whole_file(file.string())) {
    boost::system::error_code ec;
    json::value parsed = json::parse(*text, ec);
    if (!ec && parsed.is_object()) prefs = std::move(parsed);
  }
  merge_json_into(prefs, managed_preferences_patch());
  if (!core::ensure_private_dir(folder)) return;
  // The browser keeps its preferences private to the user.
  (void)core::write_file_atomic(file.string(), json::serialize(prefs), 0600);
}

std::string devtools_ws_url(std::uint16_t port, const std::string& path) {
  return "ws://127.0.0.1:" + std::to_string(port) + path;
}

namespace {

// Ends a browser this launch started and could not use: its whole tree, so
// no debugging port stays open behind a failure, and reaps it.
asio::awaitable<void> end_started_browser(core::ChildProcess& child) {
  auto end = [&child] {
    (void)core::kill_process_tree(*child.ref());
    (void)child.wait();
  };
  co_await off_thread(std::move(end));
}

std::string exit_text(const core::ExitStatus& st) {
  return st.signal ? "was ended by signal " + std::to_string(st.signal) : "exited with code " + std::to_string(st.code);
}

// Lines a failing browser prints whatever its failure: it finds no message
// bus, and its helpers write to the pipe of a parent that has gone. They can
// follow the line that names the reason and push it out of the last few.
bool says_nothing_of_the_failure(const std::string& line) {
  return line.starts_with("Failed to connect to the bus:") || line.starts_with("write: Broken pipe");
}

std::string early_exit_text(const core::ExitStatus& st, const StderrTail& tail) {
  std::string text = "Chrome " + exit_text(st) + " before it exposed its debugging port";
  // The reason is usually among the last few lines, followed at most by
  // complaints of threads that were still shutting down.
  std::vector<std::string> telling;
  for (auto& line : tail.last(StderrTail::kLines)) {
    if (!says_nothing_of_the_failure(line)) telling.push_back(std::move(line));
  }
  if (telling.empty()) telling = tail.last(4);
  if (telling.size() > 4) telling.erase(telling.begin(), telling.end() - 4);
  for (std::size_t i = 0; i < telling.size(); ++i) text += (i == 0 ? ": " : " | ") + telling[i];
  text += ".";
  // A browser that hands its start over to an instance already running on
  // the profile exits successfully at once.
  if (!st.signal && st.code == 0) {
    text += " The profile directory may be in use by another Chrome instance; quit that instance and try again.";
  }
  return coded_error(CommandErrorCode::UNAVAILABLE, text);
}

// The endpoint in the profile's "DevToolsActivePort", when its port is
// served by a process of ours on loopback.
std::optional<DevToolsEndpoint> usable_endpoint(const fs::path& profile) {
  auto e = read_devtools_active_port(profile);
  if (!e || !loopback_listener_is_ours(e->port)) return std::nullopt;
  return e;
}

// A managed browser that outlived an earlier start: connected without a
// process handle and recorded as having a window, whatever it was started
// with. A connection that comes after the limit is closed again.
asio::awaitable<SessionRef> reconnect(const fs::path& profile, std::chrono::milliseconds limit) {
  auto e = usable_endpoint(profile);
  if (!e) co_return nullptr;
  CdpConnectArgs args;
  args.url = devtools_ws_url(e->port, e->ws_path);
  args.port = e->port;
  std::function<void(CdpConnectOutcome)> close_late = [](CdpConnectOutcome late) {
    if (late.session) fire_close_signal(*late.session);
  };
  auto out = co_await wait_at_most<CdpConnectOutcome>(cdp_connect(std::move(args)), limit, std::move(close_late));
  if (!out || !out->ok()) co_return nullptr;
  co_return out->session;
}

// Waits for the started browser's "DevToolsActivePort". A browser that
// ends first is reported at once with its exit and last words; one that is
// still silent at the deadline is ended with its tree.
asio::awaitable<core::Result<DevToolsEndpoint>> wait_for_endpoint(const fs::path& profile, core::ChildProcess& child,
                                                                  std::shared_ptr<StderrTail> tail,
                                                                  BrowserTiming timing) {
  const auto deadline = std::chrono::steady_clock::now() + timing.launch_wait;
  for (;;) {
    // The file is looked at before the deadline, so one written during the
    // last pause still counts.
    if (auto endpoint = usable_endpoint(profile)) co_return *endpoint;
    if (auto st = child.try_wait(); st && *st) {
      const core::ExitStatus status = **st;
      // Helpers of the browser may still hold the pipe with its last words.
      auto end = [&child, tail] {
        (void)core::kill_process_tree(*child.ref());
        tail->wait_finished(std::chrono::milliseconds(500));
      };
      co_await off_thread(std::move(end));
      co_return core::err(early_exit_text(status, *tail));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      co_await end_started_browser(child);
      co_return core::err(coded_error(
          CommandErrorCode::TIMEOUT,
          "Chrome did not expose its debugging port within " + std::to_string(timing.launch_wait.count() / 1000) +
              "s. The profile directory may be in use by another Chrome instance; quit that instance and try "
              "again."));
    }
    co_await pause_for(timing.launch_poll);
  }
}

// Starts a new browser on the profile, waits for its endpoint and connects.
asio::awaitable<core::Status> start_and_connect(fs::path exe, fs::path profile, bool headless, BrowserTiming timing) {
  // Only a file the new browser writes may end the wait below.
  std::error_code ec;
  fs::remove(profile / "DevToolsActivePort", ec);
  patch_profile_preferences(profile);

  core::SpawnOptions opts;
  opts.program = exe.string();
  opts.args = managed_browser_args(profile, headless, ::geteuid() == 0);
  opts.out = core::Stdio::Null;
  opts.err = core::Stdio::Pipe;
  // The browser outlives the app (it is reconnected on the next open), so
  // a terminal's hang-up must not reach it either.
  opts.new_session = true;
  auto child = core::spawn_process(opts);
  if (!child) co_return core::err("failed to start " + exe.string() + ": " + child.error());
  auto tail = StderrTail::drain(child->take_stderr());

  auto endpoint = co_await wait_for_endpoint(profile, *child, tail, timing);
  if (!endpoint) co_return core::err(std::move(endpoint).error());

  CdpConnectArgs args;
  args.url = devtools_ws_url(endpoint->port, endpoint->ws_path);
  args.port = endpoint->port;
  args.headless = headless;
  auto out = co_await cdp_connect(std::move(args));
  if (!out.ok()) {
    co_await end_started_browser(*child);
    co_return core::err(std::move(out.error));
  }
  // From here the session owns the browser; it keeps running when the app
  // quits and is found again through its port file.
  (void)child->detach();
  out.session->browser_process.set(std::move(*child));
  set_slot_session(Slot::Browser, std::move(out.session));
  co_return core::ok_status();
}

}  // namespace

asio::awaitable<core::Status> launch_managed_browser(std::shared_ptr<core::AppHost> app, bool headless) {
  const auto timing = browser_timing();
  browser_shots_dir(app.get());
  if (browser_session()) co_return core::ok_status();

  const auto exe = find_browser_executable();
  if (!exe) {
    co_return core::err(coded_error(
        CommandErrorCode::UNAVAILABLE,
        "Chrome / Edge / Chromium not found. Install one of them first, or switch to another backend."));
  }
  auto profile = browser_profile_dir(app.get());
  if (!profile) co_return core::err(std::move(profile).error());
  if (auto made = core::ensure_private_dir(*profile); !made) {
    co_return core::err("failed to create the browser profile directory: " + made.error());
  }

  SessionRef found = co_await reconnect(*profile, timing.reconnect_limit);
  if (found) {
    set_slot_session(Slot::Browser, std::move(found));
    co_return core::ok_status();
  }

  co_return co_await start_and_connect(*exe, *profile, headless, timing);
}

}  // namespace qv::browser
