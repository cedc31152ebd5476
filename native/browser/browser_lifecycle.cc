#include "browser/browser_lifecycle.h"

#include <poll.h>

#include <boost/json/array.hpp>

#include "browser/bounded_wait.h"
#include "browser/browser_locations.h"
#include "browser/cdp_session.h"
#include "browser/connector/connector_extension.h"
#include "browser/connector/connector_server.h"
#include "browser/timing.h"
#include "core/utf8.h"

namespace qv::browser {

namespace fs = std::filesystem;

core::Result<json::object> collect_browser_status(const core::AppHost* app) {
  browser_shots_dir(app);
  auto profile = browser_profile_dir(app);
  if (!profile) return core::err(std::move(profile).error());
  ensure_connector_server();
  const auto exe = find_browser_executable();
  const SessionRef session = browser_session();
  const auto user = user_devtools_port();
  const bool connector = slot_session(Slot::Connector) != nullptr;
  std::error_code ec;
  const bool profile_exists = fs::is_directory(*profile, ec);

  json::array browsers;
  for (const auto& found : installed_browsers()) browsers.emplace_back(found.kind);

  std::string note;
  if (!exe) {
    note =
        "Chrome / Edge / Chromium not found. The managed browser backend requires a Chromium-based browser installed "
        "on this machine.";
  } else if (profile_exists) {
    note = "Ready";
  } else {
    note =
        "First use: a separate browser profile will be created, isolated from your own browser. Sites that need a "
        "login must be signed in there once.";
  }

  json::object o;
  o["chrome_path"] = exe ? core::utf8_sanitize(exe->string()) : std::string();
  o["profile_path"] = core::utf8_sanitize(profile->string());
  o["connected"] = session != nullptr;
  o["port"] = session ? session->port : 0;
  o["profile_exists"] = profile_exists;
  o["headless"] = session && session->headless;
  o["attached"] = session && session->user_chrome;
  o["user_chrome"] = user ? core::utf8_sanitize(user->profile.string()) : std::string();
  o["extension"] = connector || (session && session->extension);
  auto folder = write_connector_extension(app);
  o["extension_folder"] = folder ? core::utf8_sanitize(folder->string()) : std::string();
  o["browsers"] = std::move(browsers);
  o["note"] = std::move(note);
  return o;
}

asio::awaitable<std::string> close_browser() {
  const SessionRef session = set_slot_session(Slot::Browser, nullptr);
  if (!session) co_return "the browser was not open";
  if (session->user_chrome) {
    fire_close_signal(*session);
    co_return "disconnected from the user's Chrome (it keeps running; tabs Quorvik opened stay open)";
  }
  const auto timing = browser_timing();
  // A browser that does not answer (hung, or stopped) is not waited for the
  // full call deadline: one this program started is ended below anyway.
  (void)co_await wait_at_most<CdpReply>(cdp_call(session, "Browser.close", json::object()), timing.close_reply);
  fire_close_signal(*session);
  auto process = session->browser_process.with([](auto& p) { return std::exchange(p, std::nullopt); });
  if (process) {
    auto ref = process->ref();
    auto end_tree = [ref, pause = timing.close_exit] {
      // A browser that closed by itself is gone by now; whatever of its tree
      // is left (helpers, or a browser that ignored the request) is ended.
      pollfd pf{ref->pidfd(), POLLIN, 0};
      (void)::poll(&pf, 1, static_cast<int>(pause.count()));
      (void)core::kill_process_tree(*ref);
    };
    co_await off_thread(std::move(end_tree));
  }
  co_return "browser closed";
}

}  // namespace qv::browser
