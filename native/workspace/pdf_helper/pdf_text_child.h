// The PDF text helper's work: the parsing library runs only here, in its own
// small program (qv-pdf-text), so the app never loads it and a hostile or
// damaged file can crash or exhaust only this process.
#pragma once

namespace qv::workspace {

// argv = {program, kPdfTextSubcommand, path, memory_mb}. Writes the text to
// standard output; exit 0 on success, kPdfHelperLibraryError with the
// library's description on standard error when it reports an error,
// kPdfHelperOutOfMemory when memory ran out, 2 for other arguments.
int pdf_text_child_main(int argc, char** argv);

}  // namespace qv::workspace
