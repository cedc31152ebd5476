#include <cstring>

#include "app/run.h"
#include "workspace/pdf_text.h"

int main(int argc, char** argv) {
  // The PDF text helper runs as a child of the app itself, so a hostile
  // document can only bring down the child.
  if (argc >= 2 && std::strcmp(argv[1], qv::workspace::kPdfTextSubcommand) == 0) {
    return qv::workspace::pdf_text_child_main(argc, argv);
  }
  return qv::app::run(argc, argv);
}
