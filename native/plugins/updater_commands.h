// The updater's operations for the page:
//   plugin:updater|check {headers?}  -> null, or {rid, currentVersion, version, date, body, rawJson}
//     (headers, [[name, value], ...], go with the check and the download)
//   plugin:updater|download {rid, onEvent?} / install {rid} / download_and_install {rid, onEvent?} -> null
//     (onEvent names an event that gets {event: "Started", data: {contentLength}},
//     {event: "Progress", data: {chunkLength}} and {event: "Finished"} while the
//     package downloads)
// A package is accepted only when its minisign signature verifies with the
// configured key; install replaces a user-installed program or AppImage, and
// the page then restarts through the process plugin.
#pragma once

#include <string>

#include "core/command_router.h"
#include "core/curl_fetch.h"
#include "core/result.h"

namespace qv::plugins {

// The configured public key (base64 of the minisign key file).
extern const char* const kUpdaterPublicKey;

// A GET of the update service through the layer every request uses: the
// application's proxy, our redirect loop (credentials dropped when a
// redirect leaves the origin; never from https down to http) and progress
// reported as the body arrives. Failures read "update request failed: ...".
core::Result<core::HttpWholeResponse> updater_get(const std::string& url, const core::HeaderList& headers,
                                                 const core::HttpProgress& progress = {});

// The endpoint with its placeholders filled, written or percent-encoded.
std::string updater_url(std::string templ, std::string_view version);

// The key can be replaced in tests (the test host and the app under automation).
void register_updater_commands(core::CommandBodies& bodies, std::string public_key = kUpdaterPublicKey);

}  // namespace qv::plugins
