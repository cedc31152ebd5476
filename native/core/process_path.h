// The PATH every child gets and program lookup on it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::core {

// This process's PATH with the user's tool folders that exist appended when
// not already listed: ~/.local/bin; $GOBIN, else the first $GOPATH entry's
// bin, else ~/go/bin; ~/.cargo/bin. Read afresh at every call. None when there
// is neither a PATH nor a tool folder.
std::optional<std::string> path_env_with_registry();

// Merges a PATH value with the user's tool folders as above.
std::optional<std::string> merge_user_tool_dirs(std::optional<std::string> current);

// A name holding "/" is returned when it names an executable file; otherwise
// the first executable regular file called `name` in the folders of
// path_env_with_registry. Empty and relative PATH entries ("", ".", "bin")
// are skipped, so the current folder is never searched.
std::optional<std::filesystem::path> find_executable(std::string_view name);

// The same search over an explicit PATH value (none: nothing is found).
std::optional<std::filesystem::path> find_executable_on(std::string_view name,
                                                        const std::optional<std::string>& path_value);

}  // namespace qv::core
