// qv-pdf-text: the app's PDF text helper (see pdf_text_child.h).
#include "workspace/pdf_helper/pdf_text_child.h"

int main(int argc, char** argv) { return qv::workspace::pdf_text_child_main(argc, argv); }
