// `secret_set`, `secret_get` and `secret_delete` over a SecretStore.
#pragma once

#include <memory>

#include "core/command_router.h"
#include "core/secret_store.h"

namespace qv::core {

// A null store answers every call with the entry error of a missing store.
void register_secret_commands(CommandBodies& bodies, std::shared_ptr<SecretStore> store);

}  // namespace qv::core
