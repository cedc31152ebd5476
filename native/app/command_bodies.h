// Wires every subsystem's command bodies into one table; used by the app and
// by the test host alike.
#pragma once

#include <optional>
#include <string>

#include "core/command_router.h"

namespace qv::app {

struct CommandOptions {
  // The updater's signing key in place of the configured one (the test host's
  // --updater-key only).
  std::optional<std::string> updater_public_key;
};

void register_all_commands(qv::core::CommandBodies& bodies, const CommandOptions& options = {});

}  // namespace qv::app
