#include "core/secret_store_commands.h"

#include "core/args.h"

namespace qv::core {
namespace {

constexpr std::string_view kNoStore = "no credential store is installed";

// The key, after the reserved-namespace check, or the call's rejection. The
// check comes before the store is touched, so a reserved key is never read.
std::optional<std::string> checked_key(CommandCall& call) {
  auto key = arg_string(call, "key");
  if (!key) {
    call.reply.reject(std::move(key).error());
    return std::nullopt;
  }
  if (auto reserved = check_reserved_secret_key(*key)) {
    call.reply.reject(std::move(*reserved));
    return std::nullopt;
  }
  return std::move(key).value();
}

void answer(CommandCall& call, const Status& s) {
  if (s) call.reply.resolve(nullptr);
  else call.reply.reject(s.error());
}

}  // namespace

void register_secret_commands(CommandBodies& bodies, std::shared_ptr<SecretStore> store) {
  bodies.add("secret_set", [store](CommandCall call) {
    auto key = arg_string(call, "key");
    if (!key) return call.reply.reject(std::move(key).error());
    auto value = arg_string(call, "value");
    if (!value) return call.reply.reject(std::move(value).error());
    if (auto reserved = check_reserved_secret_key(*key)) return call.reply.reject(std::move(*reserved));
    if (!store) return call.reply.reject(keyring_error_text(KeyringStep::Entry, kNoStore));
    answer(call, store->set(*key, *value));
  });
  bodies.add("secret_get", [store](CommandCall call) {
    auto key = checked_key(call);
    if (!key) return;
    if (!store) return call.reply.reject(keyring_error_text(KeyringStep::Entry, kNoStore));
    auto got = store->get(*key);
    if (!got) return call.reply.reject(std::move(got).error());
    if (*got) call.reply.resolve(json::string(**got));
    else call.reply.resolve(nullptr);
  });
  bodies.add("secret_delete", [store](CommandCall call) {
    auto key = checked_key(call);
    if (!key) return;
    if (!store) return call.reply.reject(keyring_error_text(KeyringStep::Entry, kNoStore));
    answer(call, store->remove(*key));
  });
}

}  // namespace qv::core
