#include "app/run.h"

#include <malloc.h>

#include "app/command_bodies.h"
#include "browser/connector/connector_server.h"
#include "core/command_router.h"
#include "core/data_dirs.h"
#include "core/panic_report.h"
#include "core/thread_name.h"
#include "core/window_ops.h"
#include "desktop/crash_guard.h"
#include "desktop/desktop_commands.h"
#include "desktop/integration.h"
#include "desktop/launch_background.h"
#include "desktop/login_wait.h"
#include "host/start.h"
#include "model/fetch_registry.h"
#include "preview/preview_protocol.h"

namespace qv::app {

void prepare_log_folder() {
  // Panic records go to the logs folder from here on; a folder that cannot be
  // created leaves the path set all the same (the record is then lost, never
  // written elsewhere by surprise).
  if (auto home = qv::core::app_home_dir()) {
    if (qv::core::ensure_private_dir(*home)) (void)qv::core::ensure_private_dir(*home / "logs");
    qv::core::set_panic_log_path(*home / "logs" / "panic.log");
  }
}

int run(int argc, char** argv) {
  // glibc gives each thread that allocates an arena of its own, up to eight per core; the app's
  // threads (the asio pool, the lanes, the blocking pool, the toolkit's and the engine's) mostly
  // wait, and each arena keeps what it touched resident. Four shared arenas, with each thread's
  // own small-block cache in front of them, hold about a megabyte less. Before any thread exists.
  (void)::mallopt(M_ARENA_MAX, 4);
  qv::core::install_panic_report();
  // The shell's big buffers are short-lived (decoded scripts handed to the page, model stream
  // bodies, command results): a fixed mmap threshold gives each back to the system when it is
  // freed. With glibc's sliding default, freeing the 2 MB main script raises the threshold to
  // 2 MB, and every later buffer below that size stays in an arena after it is freed.
  (void)::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  return qv::core::run_main_guarded([&]() -> int {
    qv::core::CommandBodies bodies;
    register_all_commands(bodies);
    qv::host::DesktopHooks hooks;
    // Streams a page opened belong to that page: a view that starts loading
    // another one has them cancelled.
    hooks.page_load_started = [](const std::string& label) { qv::model::cancel_webview_fetches(label); };
    // Preview frames: the bootstrap, kit scripts and stored documents.
    hooks.preview_request = [](const std::string& uri) {
      auto r = qv::preview::handle_preview_request(uri);
      qv::host::SchemeResponse out;
      out.status = r.status;
      out.mime = r.content_type();
      out.headers = std::move(r.headers);
      out.body = std::move(r.body);
      return out;
    };
    // Desktop integration: tray, notifications, badge, launch at login and
    // the crash guard.
    auto desktop = qv::desktop::DesktopIntegration::start([] { qv::host::request_quit(0); });
    hooks.tray.has_tray_host = [desktop] { return desktop->has_tray_host(); };
    hooks.tray.build_tray = [desktop] {
      qv::desktop::apply_stored_launch_background();
      (void)qv::core::installed_window_ops()->set_icon(qv::desktop::window_icon_for_badge(0));
      return desktop->build_tray();
    };
    hooks.login_wait = [](std::uint64_t waited_ms) -> std::optional<bool> {
      switch (qv::desktop::LoginWait(0).step(waited_ms, false)) {
        case qv::desktop::LoginWait::Step::Wait: return std::nullopt;
        case qv::desktop::LoginWait::Step::StayHidden: return false;
        case qv::desktop::LoginWait::Step::Show: return true;
      }
      return true;
    };
    hooks.crash_guard = [](const std::string& label, qv::host::ViewActions actions) {
      auto guard = std::make_shared<qv::desktop::CrashGuard>(
          label, qv::core::system_clock(),
          qv::desktop::CrashGuardActions{[](const std::string& l) { qv::model::cancel_webview_fetches(l); },
                                         actions.terminate_web_process, actions.reload});
      return [guard](qv::host::WebProcessEvent e) {
        switch (e) {
          case qv::host::WebProcessEvent::Crashed: return guard->on_process_ended(qv::desktop::WebProcessEnd::Crashed);
          case qv::host::WebProcessEvent::MemoryLimit:
            return guard->on_process_ended(qv::desktop::WebProcessEnd::MemoryLimit);
          case qv::host::WebProcessEvent::EndedByUs:
            return guard->on_process_ended(qv::desktop::WebProcessEnd::EndedByUs);
          case qv::host::WebProcessEvent::Unresponsive: return guard->on_unresponsive();
        }
      };
    };
    // The browser Connector's listener runs for the whole run; it only binds
    // here, the pairing secret is fetched when first needed.
    hooks.services.push_back([] { qv::browser::ensure_connector_server(); });
    return qv::host::run_desktop(argc, argv, bodies, std::move(hooks));
  });
}

}  // namespace qv::app
