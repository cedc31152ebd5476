// Small secrets kept in the operating system's credential store, one entry per
// key under the application's service name. Bodies use the interface; the
// desktop build installs the Secret Service implementation, tests an
// in-memory one. There is never a plaintext fallback.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::core {

// The service every entry is filed under; the key is the account.
inline constexpr std::string_view kSecretService = "com.tarvell.quorvik";

// Keys of the gateway-key commands; the secret commands never touch them.
inline constexpr std::string_view kReservedSecretPrefix = "gateway-key.";
// The HTTP plugin's cookie jar: the page reaches cookies only through the
// requests that carry them, never by reading the jar.
inline constexpr std::string_view kHttpCookiesSecretPrefix = "http-cookies.";

// The step a credential-store failure happened in; it names the error text.
enum class KeyringStep { Entry, Set, Get, Delete };

// "keyring <step> error: <reason>".
std::string keyring_error_text(KeyringStep step, std::string_view reason);

// The coded "reserved secret key: <key>" text for keys of the reserved
// namespace, nothing otherwise.
std::optional<std::string> check_reserved_secret_key(std::string_view key);

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Failures are whole answer texts built with keyring_error_text.
  virtual Status set(std::string_view key, std::string_view value) = 0;
  // Nothing when the store has no entry for the key.
  virtual Result<std::optional<std::string>> get(std::string_view key) = 0;
  // A missing entry counts as removed.
  virtual Status remove(std::string_view key) = 0;
};

// Keeps entries in process memory, for tests and for builds without a store.
class MemorySecretStore final : public SecretStore {
 public:
  Status set(std::string_view key, std::string_view value) override;
  Result<std::optional<std::string>> get(std::string_view key) override;
  Status remove(std::string_view key) override;

  // Makes every later operation fail as an unreachable store does.
  void make_unavailable(std::string reason);
  // How many operations reached the store.
  std::size_t operations() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::optional<std::string> unavailable_;
  std::size_t operations_ = 0;
};

// The process-wide store installed at start-up; the first install wins.
void install_secret_store(std::shared_ptr<SecretStore> store);
std::shared_ptr<SecretStore> installed_secret_store();

}  // namespace qv::core
