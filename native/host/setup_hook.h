// The setup hook's order, apart from the window it works on: the logs folder
// and panic log first, so that whatever fails after them leaves its record.
#pragma once

#include <functional>
#include <vector>

#include "core/result.h"

namespace qv::host {

struct SetupSteps {
  // 2. The host handle for code without a call.
  std::function<void()> install_host;
  // 3. Long-lived services of other subsystems, in this order.
  std::vector<std::function<void()>> services;
  // 4 to 7. PATH warm-up, credential store, deep-link scheme, window geometry.
  std::function<void()> desktop;
  // 8, 9. Launch background and tray; an error fails the setup.
  std::function<core::Status()> build_tray;
};

// Runs step 1 (the private logs folder under the app's home folder, and
// logs/panic.log as the panic log), then each given step in order. A failed
// step ends the program with a panic: a `PanicError` "setup failed: …" that
// the main wrapper records in that log before the exit with 101.
void run_setup_hook(const SetupSteps& steps);

}  // namespace qv::host
