#include "browser/connector/connector_extension.h"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <cstdio>

#include "browser/connector/connector_pairing.h"
#include "core/base64.h"
#include "core/data_dirs.h"
#include "core/fs.h"

namespace qv::browser {

namespace detail {
extern const std::pair<std::string_view, std::string_view> kConnectorExtensionFiles[];
}

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSecretMark = "@@QUORVIK_PAIRING_SECRET@@";
constexpr std::string_view kServiceWorker = "service-worker.js";

// The secret for the files, or "" (logged) when the store cannot give one.
std::string secret_for_files() {
  auto secret = connector_pairing_secret();
  if (secret) return *secret;
  std::fprintf(stderr, "[quorvik] browser connector: no pairing secret (%s); the extension is written unpaired\n",
               secret.error().c_str());
  return {};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> connector_extension_files(std::string_view secret_hex) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto* f = detail::kConnectorExtensionFiles; !f->first.empty(); ++f) {
    std::string content(f->second);
    if (f->first == kServiceWorker) {
      if (auto at = content.find(kSecretMark); at != std::string::npos) content.replace(at, kSecretMark.size(), secret_hex);
    }
    out.emplace_back(std::string(f->first), std::move(content));
  }
  return out;
}

std::string extension_id_of_key(std::string_view base64_der_key) {
  auto der = core::base64_decode(base64_der_key);
  if (!der) return {};
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(der->data()), der->size(), digest);
  std::string id;
  for (int i = 0; i < 16; ++i) {
    id.push_back(static_cast<char>('a' + (digest[i] >> 4)));
    id.push_back(static_cast<char>('a' + (digest[i] & 0xf)));
  }
  return id;
}

core::Result<fs::path> write_connector_extension(const core::AppHost* app) {
  auto home = app ? app->app_home_dir() : core::app_home_dir();
  if (!home) return core::err(std::move(home).error());
  if (auto st = core::ensure_private_dir(*home); !st) return core::err(std::move(st).error());
  const fs::path folder = *home / "chrome-extension";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return core::err(core::io_error_text(ec));

  for (auto& [name, content] : connector_extension_files(secret_for_files())) {
    const fs::path path = folder / name;
    const bool secret = name == kServiceWorker;
    // The secret's copy is the user's alone, also while it is rewritten.
    if (secret) (void)::chmod(path.c_str(), 0600);
    auto current = core::read_file_if_exists(path.string());
    if (current && *current && **current == content) continue;
    if (auto st = core::write_file_atomic(path.string(), content, secret ? 0600 : 0666); !st) {
      return core::err(std::move(st).error());
    }
    if (secret) (void)::chmod(path.c_str(), 0600);
  }
  return folder;
}

}  // namespace qv::browser
