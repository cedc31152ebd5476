// `gui_act`: one semantic action on a referenced element, with the value
// read back after set_value and type_text and an optional screen check.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "gui/gui_env.h"

namespace qv::gui {

struct ActArgs {
  std::string ref;
  std::string action;
  std::optional<std::string> value;
  std::optional<bool> verify;
};

core::Result<std::string> gui_act(GuiEnv& env, const ActArgs& args);

}  // namespace qv::gui
