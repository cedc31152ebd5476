// Text of a PDF file. The parsing library runs in a child process (the
// qv-pdf-text helper beside this program) under a time and memory limit, so
// a hostile or damaged file can crash or exhaust only the child, and the app
// itself never loads the library.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv::workspace {

inline constexpr const char* kPdfTextSubcommand = "__pdf-text";
inline constexpr const char* kPdfHelperProgram = "qv-pdf-text";
// The helper's exit codes besides 0 (see pdf_helper/pdf_text_child.h).
inline constexpr int kPdfHelperLibraryError = 3;
inline constexpr int kPdfHelperOutOfMemory = 4;
inline constexpr const char* kPdfCorruptedText = "PDF parsing failed (the file may be corrupted)";

struct PdfTextLimits {
  std::chrono::milliseconds time{30000};
  std::uint64_t memory_mb = 1024;  // address space the child may add to what it has at start
  // The helper's program and leading arguments; empty means the helper
  // beside this program, with the sub-command.
  std::vector<std::string> command;
};

// The limits every extraction uses unless given its own; the test host
// lowers them to provoke time-outs and memory overruns.
PdfTextLimits pdf_text_limits();
void set_pdf_text_limits(PdfTextLimits limits);
// "<milliseconds>:<megabytes>", as the test host's --pdf-helper-limits
// flag gives them; none for any other text.
std::optional<PdfTextLimits> parse_pdf_text_limits(std::string_view text);

// The helper the default limits start: kPdfHelperProgram in this program's
// folder.
std::string default_pdf_helper();

// The whole document's text, not trimmed. A helper program that is not
// there is named in the error.
core::Result<std::string> pdf_text(const std::string& path);
core::Result<std::string> pdf_text(const std::string& path, const PdfTextLimits& limits);

}  // namespace qv::workspace
