#include "app/command_bodies.h"

#include "core/core_commands.h"
#include "core/platform_info.h"
#include "platform/linux_probe.h"

namespace qv::app {

using qv::core::CommandCall;

void register_all_commands(qv::core::CommandBodies& bodies) {
  qv::core::register_core_commands(bodies);

  // Platform facts are looked up at every call: PATH, the display and the
  // session bus may change while the program runs.
  bodies.add("platform_capabilities", [](CommandCall call) {
    call.reply.resolve(qv::core::platform_capabilities_record(qv::platform::linux_probe().facts()));
  });
  bodies.add("diag_platform", [](CommandCall call) {
    call.reply.resolve(qv::core::diag_platform_record(qv::platform::linux_probe().os_facts()));
  });
}

}  // namespace qv::app
