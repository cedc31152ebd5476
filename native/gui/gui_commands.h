// The thirteen gui_ commands: snapshot, act, screenshot, input, describe,
// wait_for, thumb, apps, installed apps, launch, activate, probe and the
// permission request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/command_router.h"
#include "gui/gui_env.h"

namespace qv::gui {

// What the probe needs to know of the session beyond the two layers.
struct SessionFacts {
  bool wayland = false;        // XDG_SESSION_TYPE=wayland or WAYLAND_DISPLAY set
  bool display = false;        // an X11 display accepts connections
};
SessionFacts current_session_facts();

struct GuiCommandDeps {
  std::shared_ptr<GuiEnv> env;
  std::function<SessionFacts()> session = current_session_facts;
};

void register_gui_commands(core::CommandBodies& bodies, GuiCommandDeps deps);

}  // namespace qv::gui
