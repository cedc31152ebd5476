// Rules every workspace command applies to the paths it is given, and the
// text form of the paths it returns. On Linux "/" is the only separator: a
// backslash is an ordinary name character, comparisons are case-sensitive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::workspace {

// True when some component of the path is exactly "..".
bool has_parent_dir_component(std::string_view path);

// The path unchanged, or "INVALID_ARGUMENT: path must not contain '..': <path>".
core::Result<std::string> reject_parent_dir_path(std::string_view path);

// The folder a search command walks: the root, or the sub-path joined to it
// (an absolute sub-path is used as given). Both pass the ".." rule first.
core::Result<std::string> resolve_search_base(std::string_view root,
                                              const std::optional<std::string>& sub_path);

// "NOT_FOUND: path does not exist: <path>" unless the path (links followed)
// has metadata.
core::Status check_path_exists(const std::string& path);

// The path as UTF-8 text; invalid sequences in names become U+FFFD.
std::string path_with_forward_slashes(std::string_view path);

// The entry relative to the root, compared component by component; the full
// path when the root is not a prefix; "" for the root itself.
std::string relative_result_path(std::string_view entry, std::string_view root);

// Component-wise containment of two canonical paths; the folder itself is inside.
bool is_inside_workspace(std::string_view dir, std::string_view workspace);

// Joins a name to a folder path the way path joining does: no doubled "/".
std::string join_path(std::string_view dir, std::string_view name);

}  // namespace qv::workspace
