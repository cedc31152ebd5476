// Every command of native model access: model fetch, gateways and their
// keys, proxy selection and the device risk profile.
#pragma once

#include <functional>
#include <memory>

#include "core/command_router.h"
#include "core/secret_store.h"
#include "model/model_fetch.h"

namespace qv::model {

struct ModelCommandDeps {
  ModelFetchDeps fetch;
  // The credential store of the gateway keys, asked at each call.
  std::function<std::shared_ptr<qv::core::SecretStore>()> secrets = [] { return qv::core::installed_secret_store(); };
};

void register_model_commands(qv::core::CommandBodies& bodies, ModelCommandDeps deps = {});

}  // namespace qv::model
