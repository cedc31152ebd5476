#include "platform/libsecret_store.h"

#include <memory>

#include "platform/glib_handles.h"
#include "platform/tray_watcher.h"

namespace qv::platform {
namespace {

using core::err;
using core::KeyringStep;
using core::keyring_error_text;

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

AttributesPtr attributes_for(std::string_view key) {
  AttributesPtr attrs(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(attrs.get(), g_strdup("service"),
                      g_strndup(core::kSecretService.data(), core::kSecretService.size()));
  g_hash_table_insert(attrs.get(), g_strdup("account"), g_strndup(key.data(), key.size()));
  return attrs;
}

std::string reason_of(const GErrorSlot& error, std::string_view fallback) {
  if (error.get() && error.get()->message) return error.get()->message;
  return std::string(fallback);
}

// The Secret Service proxy, or the entry error. Without a session bus GIO
// would autolaunch one when an X display is present; a store lookup must not
// start daemons, so a missing bus fails here.
core::Result<GObjectPtr<SecretService>> open_service() {
  if (!session_bus_address()) {
    return err(keyring_error_text(KeyringStep::Entry, "no D-Bus session bus is available"));
  }
  GErrorSlot error;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
  if (!service) {
    return err(keyring_error_text(KeyringStep::Entry, reason_of(error, "the Secret Service is not reachable")));
  }
  return GObjectPtr<SecretService>(service);
}

}  // namespace

const SecretSchema* quorvik_secret_schema() {
  static const SecretSchema schema = {
      "com.tarvell.quorvik.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

core::Status LibsecretStore::set(std::string_view key, std::string_view value) {
  auto service = open_service();
  if (!service) return err(std::move(service).error());
  auto attrs = attributes_for(key);
  SecretValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  const std::string label = std::string(core::kSecretService) + ": " + std::string(key);
  GErrorSlot error;
  if (!secret_service_store_sync(service->get(), quorvik_secret_schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                 label.c_str(), secret.get(), nullptr, error.out())) {
    return err(keyring_error_text(KeyringStep::Set, reason_of(error, "the item was not stored")));
  }
  return core::ok_status();
}

core::Result<std::optional<std::string>> LibsecretStore::get(std::string_view key) {
  auto service = open_service();
  if (!service) return err(std::move(service).error());
  auto attrs = attributes_for(key);
  GErrorSlot error;
  SecretValuePtr secret(
      secret_service_lookup_sync(service->get(), quorvik_secret_schema(), attrs.get(), nullptr, error.out()));
  if (error.get()) return err(keyring_error_text(KeyringStep::Get, reason_of(error, "")));
  if (!secret) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret.get(), &length);
  if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
    return err(keyring_error_text(KeyringStep::Get, "the stored secret is not valid UTF-8"));
  }
  return std::optional<std::string>(std::string(bytes, length));
}

core::Status LibsecretStore::remove(std::string_view key) {
  auto service = open_service();
  if (!service) return err(std::move(service).error());
  auto attrs = attributes_for(key);
  GErrorSlot error;
  // FALSE without an error means nothing matched: already removed.
  if (!secret_service_clear_sync(service->get(), quorvik_secret_schema(), attrs.get(), nullptr, error.out()) &&
      error.get()) {
    return err(keyring_error_text(KeyringStep::Delete, reason_of(error, "")));
  }
  return core::ok_status();
}

void reset_secret_service_connection() { secret_service_disconnect(); }

}  // namespace qv::platform
