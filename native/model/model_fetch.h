// `model_fetch_start`, `model_fetch_read` and `model_fetch_cancel`: model
// requests sent by the native half and streamed to the page one chunk per
// read.
#pragma once

#include "core/command_router.h"
#include "model/fetch_registry.h"
#include "model/gateway_registry.h"

namespace qv::model {

struct ModelFetchDeps {
  FetchRegistry* fetches = &FetchRegistry::global();
  GatewayRegistry* gateways = &GatewayRegistry::global();
};

void register_model_fetch_commands(qv::core::CommandBodies& bodies, ModelFetchDeps deps = {});

}  // namespace qv::model
