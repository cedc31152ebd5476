#include "host/setup_hook.h"

#include "core/data_dirs.h"
#include "core/panic_report.h"

namespace qv::host {

void run_setup_hook(const SetupSteps& steps) {
  // 1. Logs folder and panic log.
  if (auto home = core::app_home_dir()) {
    if (core::ensure_private_dir(*home)) (void)core::ensure_private_dir(*home / "logs");
    core::set_panic_log_path(*home / "logs" / "panic.log");
  }
  if (steps.install_host) steps.install_host();
  for (const auto& service : steps.services) {
    if (service) service();
  }
  if (steps.desktop) steps.desktop();
  if (steps.build_tray) {
    if (auto st = steps.build_tray(); !st) throw core::PanicError("setup failed: " + st.error());
  }
}

}  // namespace qv::host
