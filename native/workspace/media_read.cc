#include "workspace/media_read.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/command_error.h"
#include "core/fs.h"
#include "media/image_fit.h"
#include "workspace/file_names.h"
#include "workspace/path_rules.h"
#include "workspace/search_utf8.h"

namespace qv::workspace {

using core::CommandErrorCode;

core::Result<MediaReadResult> read_media_blocking(const std::string& path) {
  return read_media_blocking(path, pdf_text_limits());
}

core::Result<MediaReadResult> read_media_blocking(const std::string& path, const PdfTextLimits& pdf_limits) {
  if (has_parent_dir_component(path))
    return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "path must not contain '..'"));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return core::err(core::io_error_text(errno));
  if (!S_ISREG(st.st_mode)) return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "not a file"));
  MediaReadResult r;
  r.bytes = static_cast<std::uint64_t>(st.st_size);
  const std::string ext = lowercase_extension(path);
  const std::string kind = media_kind_of(path);
  if (kind == "image") {
    if (r.bytes > media::kMaxImageFileBytes) return core::err("image decoding failed: image file is too large");
    auto bytes = core::read_whole_file(path);
    if (!bytes) return core::err(std::move(bytes).error());
    auto fitted = media::encode_image_for_conversation(*bytes);
    if (!fitted) return core::err(std::move(fitted).error());
    r.kind = "image";
    r.base64 = std::move(fitted->base64);
    r.mime = std::move(fitted->mime);
    r.width = fitted->width;
    r.height = fitted->height;
    return r;
  }
  if (kind == "pdf") {
    auto text = pdf_text(path, pdf_limits);
    if (!text) return core::err(std::move(text).error());
    std::string valid = lossy_utf8(*text);
    std::string trimmed(core::trim_unicode_white_space(valid));
    if (count_scalars(trimmed) > kPdfTextMaxChars) {
      trimmed.resize(scalar_prefix_bytes(trimmed, kPdfTextMaxChars));
      r.truncated = true;
    }
    r.kind = "pdf";
    r.text_empty = trimmed.empty();
    r.text = std::move(trimmed);
    return r;
  }
  return core::err(core::coded_error(CommandErrorCode::NOT_SUPPORTED, "unsupported media type: ." + ext));
}

core::json::value media_read_json(const MediaReadResult& r) {
  core::json::object o;
  auto opt_str = [](const std::optional<std::string>& s) { return s ? core::json::value(*s) : core::json::value(nullptr); };
  auto opt_u32 = [](const std::optional<std::uint32_t>& v) { return v ? core::json::value(*v) : core::json::value(nullptr); };
  o["kind"] = r.kind;
  o["base64"] = opt_str(r.base64);
  o["mime"] = opt_str(r.mime);
  o["width"] = opt_u32(r.width);
  o["height"] = opt_u32(r.height);
  o["text"] = opt_str(r.text);
  o["textEmpty"] = r.text_empty;
  o["truncated"] = r.truncated;
  o["bytes"] = r.bytes;
  return o;
}

}  // namespace qv::workspace
