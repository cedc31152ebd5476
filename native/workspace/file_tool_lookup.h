// Finding an outside program (tar, gh) that some commands start: the PATH
// as the user configured it, then the tool's usual install location.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qv::workspace {

// The executable called exactly `name`, or none. A name holding "/" is not
// looked up.
std::optional<std::filesystem::path> find_tool_exe(std::string_view name);

}  // namespace qv::workspace
