// The output side of a shell run: clipping, the output file, the background
// note and the sandbox denial log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/process_reader.h"

namespace qv::shell {

inline constexpr std::size_t kClipBytes = 200000;
inline constexpr std::uint64_t kOutputFileThreshold = 30001;

// At most 200,000 bytes, cut on a character boundary; true when cut.
std::pair<std::string, bool> clip_output(std::string text);

// Writes the whole output to <folder>/<sanitized run id>.txt after purging
// entries older than 7 days; the display path, or none on failure.
std::optional<std::string> write_output_file(const std::filesystem::path& folder, std::string_view run_id,
                                             std::string_view command, const qv::core::PipeCapture& out,
                                             std::uint64_t out_bytes, const qv::core::PipeCapture& err,
                                             std::uint64_t err_bytes);

std::string background_note(std::string_view run_id, std::uint64_t seconds, std::uint64_t since, bool waiting);

bool is_sandbox_denial(std::string_view text);
// The text, or its first 400 characters followed by "…".
std::string clip_log_text(std::string_view text);
// Appends one line to ~/.quorvik/sandbox-events.jsonl; failures are silent.
void record_sandbox_event(std::string_view run_id, std::string_view command, std::string_view output, bool enforced,
                          std::uint64_t now_ms);

}  // namespace qv::shell
