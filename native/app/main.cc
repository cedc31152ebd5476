#include <cstring>

#include "app/run.h"
#include "platform/ax_helper.h"
#include "workspace/pdf_text.h"

int main(int argc, char** argv) {
  // The PDF text helper runs as a child of the app itself, so a hostile
  // document can only bring down the child.
  if (argc >= 2 && std::strcmp(argv[1], qv::workspace::kPdfTextSubcommand) == 0) {
    return qv::workspace::pdf_text_child_main(argc, argv);
  }
  // The accessibility client runs as a child too: libatspi's one connection
  // must not be shared with the toolkit's bridge in the app.
  if (argc >= 2 && std::strcmp(argv[1], qv::platform::kAccessibilityHelperSubcommand) == 0) {
    return qv::platform::accessibility_helper_main(argc, argv);
  }
  return qv::app::run(argc, argv);
}
