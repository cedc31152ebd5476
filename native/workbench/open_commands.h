// `open_path` and `reveal_path`: a path on this machine handed to its default
// application or shown in the file manager, after checking that it exists.
// `editor_apps` answers the known code editors found on the search path, and
// `open_path_with` starts one of them, and nothing else, on a path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/command_router.h"
#include "core/json.h"
#include "platform/opener.h"

namespace qv::workbench {

struct EditorApp {
  std::string id;
  std::string name;
  std::string with;  // the command name `open_path_with` takes
};

// The known editors found now on `path_value` (a PATH value), in the order
// of the known list; a hit is a regular file the user may execute.
std::vector<EditorApp> find_editor_apps(const std::optional<std::string>& path_value);

core::json::array editor_apps_json(const std::vector<EditorApp>& apps);

void register_open_commands(core::CommandBodies& bodies, platform::Opener& opener);

}  // namespace qv::workbench
