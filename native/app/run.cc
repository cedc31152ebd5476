#include "app/run.h"

#include <cstdio>

#include "core/panic_report.h"
#include "core/thread_name.h"

namespace qv::app {

int run(int argc, char** argv) {
  qv::core::install_panic_report();
  return qv::core::run_main_guarded([&]() -> int {
    // The desktop window comes with the shell; until then the program only
    // reports that it has none.
    std::fprintf(stderr, "[quorvik] this build has no desktop window yet\n");
    return 0;
  });
}

}  // namespace qv::app
