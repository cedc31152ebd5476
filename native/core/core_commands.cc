#include "core/core_commands.h"

#include "core/args.h"
#include "core/cancel_registry.h"
#include "core/service_config.h"

namespace qv::core {

void register_core_commands(CommandBodies& bodies) {
  bodies.add("native_cancel", [](CommandCall call) {
    auto id = arg_string(call, "id");
    if (!id) return call.reply.reject(std::move(id).error());
    CancelRegistry::global().native_cancel(*id);
    call.reply.resolve(nullptr);
  });
  bodies.add("get_app_urls", [](CommandCall call) { call.reply.resolve(app_urls_record()); });
}

}  // namespace qv::core
