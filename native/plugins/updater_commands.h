// The updater's operations for the page:
//   plugin:updater|check {}  -> null, or {rid, currentVersion, version, date, body, rawJson}
//   plugin:updater|download {rid} / install {rid} / download_and_install {rid} -> null
// A package is accepted only when its minisign signature verifies with the
// configured key; install replaces a user-installed program or AppImage, and
// the page then restarts through the process plugin.
#pragma once

#include <string>

#include "core/command_router.h"
#include "core/result.h"

namespace qv::plugins {

// The configured public key (base64 of the minisign key file).
extern const char* const kUpdaterPublicKey;

// The endpoint with its placeholders filled, written or percent-encoded.
std::string updater_url(std::string templ, std::string_view version);

// The key can be replaced in tests (the test host and the app under automation).
void register_updater_commands(core::CommandBodies& bodies, std::string public_key = kUpdaterPublicKey);

}  // namespace qv::plugins
