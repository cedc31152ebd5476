// The credential store on Linux: the freedesktop Secret Service (GNOME
// Keyring, KWallet) through libsecret. Entries live in the default collection
// under a fixed schema whose attributes are the service and the key, so
// secrets stored by one version are found by the next.
#pragma once

#include <libsecret/secret.h>

#include "core/secret_store.h"

namespace qv::platform {

// Schema name "com.tarvell.quorvik.Secret" with the text attributes
// "service" and "account". Never change it: it is how entries are found.
const SecretSchema* quorvik_secret_schema();

class LibsecretStore final : public core::SecretStore {
 public:
  core::Status set(std::string_view key, std::string_view value) override;
  core::Result<std::optional<std::string>> get(std::string_view key) override;
  core::Status remove(std::string_view key) override;
};

// Drops the process's cached Secret Service connection (tests that replace
// the session bus).
void reset_secret_service_connection();

}  // namespace qv::platform
