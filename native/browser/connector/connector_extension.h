// The Connector extension's files: four text files linked into the program
// and written into "chrome-extension" under the app's home folder, from which
// the user loads the extension into the browser.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_host.h"
#include "core/result.h"

namespace qv::browser {

// The files in the order they are written, with the content written for the
// given pairing secret (hex; empty leaves the extension unable to pair).
std::vector<std::pair<std::string, std::string>> connector_extension_files(std::string_view secret_hex);

// The extension's id as the browser derives it from the manifest's "key":
// the first 32 hex digits of the key's SHA-256, each digit d written as the
// letter 'a' + d.
std::string extension_id_of_key(std::string_view base64_der_key);

// Writes the folder: a file is rewritten only when its bytes differ, the
// service worker (which carries the pairing secret) private to the user.
// Answers the folder, or the plain failure text. `app` may be null: the
// home folder is then resolved directly.
core::Result<std::filesystem::path> write_connector_extension(const core::AppHost* app);

}  // namespace qv::browser
