// AT-SPI roles to the forty element roles, with ARIA overrides from the
// "xml-roles" attribute of web content.
#pragma once

#include <string_view>

#include "platform/gui_access.h"

namespace qv::platform {

// `role` is an AtspiRole value; `multi_line` the MULTI_LINE state of text.
AxRole role_from_atspi(int role, bool multi_line, std::string_view xml_roles);

// An AT-SPI action name as one of the action words ("press", "toggle",
// "expand", "collapse", "select", "show_menu"), or empty.
std::string_view action_word_from_atspi(std::string_view name);

}  // namespace qv::platform
