#include <malloc.h>

#include <cstring>

#include "app/run.h"
#include "platform/ax_helper.h"

int main(int argc, char** argv) {
  // glibc gives each thread that allocates an arena of its own, up to eight
  // per core; the app's threads (the asio pool, the lanes, the blocking pool,
  // the toolkit's and the engine's) mostly wait, and each arena keeps what it
  // touched resident. Four shared arenas, with each thread's own small-block
  // cache in front of them, hold about a megabyte less. First of all, before
  // any thread exists.
  mallopt(M_ARENA_MAX, 4);
  // The accessibility client runs as a child of the app: libatspi's one connection
  // must not be shared with the toolkit's bridge in the app.
  if (argc >= 2 && std::strcmp(argv[1], qv::platform::kAccessibilityHelperSubcommand) == 0) {
    return qv::platform::accessibility_helper_main(argc, argv);
  }
  return qv::app::run(argc, argv);
}
