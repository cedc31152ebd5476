// The bodies of the web reading commands, as blocking functions: the command
// layer decodes arguments and runs these on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace qv::web {

struct WebFetchArgs {
  std::string url;
  std::optional<bool> allowLocal;
  std::optional<std::uint64_t> maxBytes;
};
// The `WebFetchResult` record.
core::Result<core::json::object> web_fetch(const WebFetchArgs& args);

// The image's bytes; default cap 32 MiB.
core::Result<std::string> web_fetch_image(const std::string& url, std::optional<std::uint64_t> max_bytes);

// Where a link finally leads: HEAD (a ranged GET when HEAD is refused) on
// each hop, without reading a body.
core::Result<std::string> web_resolve_url(const std::string& url);

// The text of a public PDF: {text, bytes}. The download passes through a
// private temporary file that is always removed.
core::Result<core::json::object> web_fetch_pdf_text(const std::string& url);

}  // namespace qv::web
