#include "app/run.h"

#include <cstdio>

#include "core/data_dirs.h"
#include "core/panic_report.h"
#include "core/thread_name.h"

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
    prepare_log_folder();
    // The desktop window comes with the shell; until then the program only
    // reports that it has none.
    std::fprintf(stderr, "[quorvik] this build has no desktop window yet\n");
    return 0;
  });
}

}  // namespace qv::app
