// Text of a PDF file. The parsing library runs in a child process (this
// program re-executed with a hidden sub-command) under a time and memory
// limit, so a hostile or damaged file can crash or exhaust only the child.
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
inline constexpr const char* kPdfCorruptedText = "PDF parsing failed (the file may be corrupted)";

struct PdfTextLimits {
  std::chrono::milliseconds time{30000};
  std::uint64_t memory_mb = 1024;  // address space the child may add to what it has at start
  // The helper's program and leading arguments; empty means this program
  // with the hidden sub-command.
  std::vector<std::string> command;
};

// The limits every extraction uses unless given its own; the test host
// lowers them to provoke time-outs and memory overruns.
PdfTextLimits pdf_text_limits();
void set_pdf_text_limits(PdfTextLimits limits);
// "<milliseconds>:<megabytes>", as the test host's --pdf-helper-limits
// flag gives them; none for any other text.
std::optional<PdfTextLimits> parse_pdf_text_limits(std::string_view text);

// The whole document's text, not trimmed.
core::Result<std::string> pdf_text(const std::string& path);
core::Result<std::string> pdf_text(const std::string& path, const PdfTextLimits& limits);

// The child's entry: argv = {program, kPdfTextSubcommand, path, memory_mb}.
// Writes the text to standard output; exit 0 on success, 3 with the
// library's description on standard error when it reports an error, 4 when
// memory ran out.
int pdf_text_child_main(int argc, char** argv);

}  // namespace qv::workspace
