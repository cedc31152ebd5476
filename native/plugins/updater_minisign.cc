#include "plugins/updater_minisign.h"

#include <sodium.h>

#include <sstream>
#include <vector>

#include "core/base64.h"

namespace qv::plugins {
namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in{std::string(text)};
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// A text that is base64 of a multi-line file is unwrapped first.
std::string unwrap(std::string_view text) {
  if (text.find('\n') == std::string_view::npos && text.find("comment:") == std::string_view::npos) {
    if (auto decoded = core::base64_decode(text); decoded && decoded->find("comment:") != std::string::npos) {
      return *decoded;
    }
  }
  return std::string(text);
}

}  // namespace

core::Result<MinisignKey> parse_minisign_key(std::string_view text) {
  std::string unwrapped = unwrap(text);
  std::string key_line;
  for (const auto& l : lines_of(unwrapped)) {
    if (l.rfind("untrusted comment:", 0) != 0) {
      key_line = l;
      break;
    }
  }
  auto raw = core::base64_decode(key_line);
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return core::err("invalid updater public key");
  return MinisignKey{raw->substr(2, 8), raw->substr(10, 32)};
}

core::Status verify_minisign(std::string_view data, std::string_view signature, const MinisignKey& key) {
  if (sodium_init() < 0) return core::err("signature library unavailable");
  auto lines = lines_of(unwrap(signature));
  // untrusted comment, signature, trusted comment, global signature
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind("trusted comment: ", 0) != 0) {
    return core::err("invalid update signature");
  }
  auto sig = core::base64_decode(lines[1]);
  auto global = core::base64_decode(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return core::err("invalid update signature");
  const std::string alg = sig->substr(0, 2);
  if (sig->substr(2, 8) != key.key_id) return core::err("the update is signed with another key");
  std::string message;
  if (alg == "ED") {
    unsigned char h[crypto_generichash_BYTES_MAX];
    crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    message.assign(reinterpret_cast<char*>(h), sizeof h);
  } else if (alg == "Ed") {
    message.assign(data);
  } else {
    return core::err("invalid update signature");
  }
  const auto* pk = reinterpret_cast<const unsigned char*>(key.public_key.data());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data() + 10),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size(), pk) != 0) {
    return core::err("the update's signature does not verify");
  }
  const std::string trusted = sig->substr(10, 64) + lines[2].substr(std::string_view("trusted comment: ").size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(trusted.data()), trusted.size(), pk) != 0) {
    return core::err("the update's signature does not verify");
  }
  return core::ok_status();
}

}  // namespace qv::plugins
