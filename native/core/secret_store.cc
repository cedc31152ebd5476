#include "core/secret_store.h"

#include "core/command_error.h"

namespace qv::core {

std::string keyring_error_text(KeyringStep step, std::string_view reason) {
  std::string_view name;
  switch (step) {
    case KeyringStep::Entry: name = "entry"; break;
    case KeyringStep::Set: name = "set"; break;
    case KeyringStep::Get: name = "get"; break;
    case KeyringStep::Delete: name = "delete"; break;
  }
  std::string out = "keyring ";
  out += name;
  out += " error: ";
  out += reason;
  return out;
}

std::optional<std::string> check_reserved_secret_key(std::string_view key) {
  if (!key.starts_with(kReservedSecretPrefix) && !key.starts_with(kHttpCookiesSecretPrefix)) return std::nullopt;
  return coded_error(CommandErrorCode::INVALID_ARGUMENT, "reserved secret key: " + std::string(key));
}

Status MemorySecretStore::set(std::string_view key, std::string_view value) {
  std::lock_guard lock(mu_);
  ++operations_;
  if (unavailable_) return err(keyring_error_text(KeyringStep::Entry, *unavailable_));
  entries_.insert_or_assign(std::string(key), std::string(value));
  return ok_status();
}

Result<std::optional<std::string>> MemorySecretStore::get(std::string_view key) {
  std::lock_guard lock(mu_);
  ++operations_;
  if (unavailable_) return err(keyring_error_text(KeyringStep::Entry, *unavailable_));
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemorySecretStore::remove(std::string_view key) {
  std::lock_guard lock(mu_);
  ++operations_;
  if (unavailable_) return err(keyring_error_text(KeyringStep::Entry, *unavailable_));
  if (auto it = entries_.find(key); it != entries_.end()) entries_.erase(it);
  return ok_status();
}

void MemorySecretStore::make_unavailable(std::string reason) {
  std::lock_guard lock(mu_);
  unavailable_ = std::move(reason);
}

std::size_t MemorySecretStore::operations() const {
  std::lock_guard lock(mu_);
  return operations_;
}

namespace {
std::mutex g_store_mu;
std::shared_ptr<SecretStore> g_store;
}  // namespace

void install_secret_store(std::shared_ptr<SecretStore> store) {
  std::lock_guard lock(g_store_mu);
  if (!g_store) g_store = std::move(store);
}

std::shared_ptr<SecretStore> installed_secret_store() {
  std::lock_guard lock(g_store_mu);
  return g_store;
}

}  // namespace qv::core
