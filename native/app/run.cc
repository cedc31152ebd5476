#include "app/run.h"

#include "app/command_bodies.h"
#include "core/command_router.h"
#include "core/data_dirs.h"
#include "core/panic_report.h"
#include "core/thread_name.h"
#include "host/start.h"
#include "model/fetch_registry.h"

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
  qv::core::install_panic_report();
  return qv::core::run_main_guarded([&]() -> int {
    qv::core::CommandBodies bodies;
    register_all_commands(bodies);
    qv::host::DesktopHooks hooks;
    // Streams a page opened belong to that page: a view that starts loading
    // another one has them cancelled.
    hooks.page_load_started = [](const std::string& label) { qv::model::cancel_webview_fetches(label); };
    // The tray and the preview scheme are added here as their subsystems
    // land; until then there is no tray (hasTray false, closing the window
    // quits) and previews answer 404.
    return qv::host::run_desktop(argc, argv, bodies, std::move(hooks));
  });
}

}  // namespace qv::app
