#include <cstring>

#include "app/run.h"
#include "platform/ax_helper.h"

int main(int argc, char** argv) {
  // The accessibility client runs as a child of the app: libatspi's one connection
  // must not be shared with the toolkit's bridge in the app.
  if (argc >= 2 && std::strcmp(argv[1], qv::platform::kAccessibilityHelperSubcommand) == 0) {
    return qv::platform::accessibility_helper_main(argc, argv);
  }
  return qv::app::run(argc, argv);
}
