// `workspace_read_media`: an image as a JPEG fitted for a conversation, or a
// PDF's text cut to 60,000 characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "workspace/pdf_text.h"

namespace qv::workspace {

inline constexpr std::size_t kPdfTextMaxChars = 60000;

struct MediaReadResult {
  std::string kind;
  std::optional<std::string> base64;
  std::optional<std::string> mime;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> text;
  bool text_empty = false;
  bool truncated = false;
  std::uint64_t bytes = 0;
};

core::Result<MediaReadResult> read_media_blocking(const std::string& path);
core::Result<MediaReadResult> read_media_blocking(const std::string& path, const PdfTextLimits& pdf_limits);
core::json::value media_read_json(const MediaReadResult& r);

}  // namespace qv::workspace
