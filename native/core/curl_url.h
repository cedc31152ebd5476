// Hands libcurl a URL that was already checked: the WHATWG serialisation goes
// in as a CURLU handle, and what libcurl makes of it must name the same
// scheme, host and port, or the request is refused.
#pragma once

#include "core/curl_handles.h"
#include "core/result.h"
#include "core/url.h"

namespace qv::core {

Result<CurlUrl> curl_url_for(const Url& checked);

}  // namespace qv::core
