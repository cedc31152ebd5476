// Minisign signatures (Ed25519, plain or BLAKE2b-prehashed) as the updater
// checks them: the key id must match, and both the file signature and the
// global signature over the trusted comment must verify.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::plugins {

struct MinisignKey {
  std::string key_id;      // 8 bytes
  std::string public_key;  // 32 bytes
};

// The public key as the configuration carries it: base64 of the two-line key
// file, the key file's text, or its key line alone.
core::Result<MinisignKey> parse_minisign_key(std::string_view text);

// `signature` is the text of a .minisig file, or base64 of it.
core::Status verify_minisign(std::string_view data, std::string_view signature, const MinisignKey& key);

}  // namespace qv::plugins
