// The hooks engine's files: locating, reading and writing a `hooks.json`
// (the user's in the application folder, a workspace's in its ".quorvik"
// folder) and appending lines to a log file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_host.h"
#include "core/json.h"
#include "core/result.h"

namespace qv::hooks {

// "user": <application folder>/hooks.json; "project": <workspace root as
// given>/.quorvik/hooks.json. Coded failures for a missing or blank root and
// an unknown source. `host` may be null (then HOME decides).
core::Result<std::filesystem::path> hooks_file_path(std::string_view source,
                                                    const std::optional<std::string>& workspace_root,
                                                    const core::AppHost* host);

// Null when the file does not exist, else {content, mtimeMs, path}.
core::Result<core::json::value> read_hooks_file(std::string_view source,
                                                const std::optional<std::string>& workspace_root,
                                                const core::AppHost* host);

// Writes `content` as the whole file (through a temporary file renamed over
// it, so a failure never truncates it) and answers its display path.
core::Result<std::string> write_hooks_file(std::string_view source, const std::optional<std::string>& workspace_root,
                                           std::string_view content, const core::AppHost* host);

// Appends `line` and a line feed to the file at the absolute `path`, creating
// missing folders. With a workspace root the path must resolve inside it.
core::Status append_log_line(std::string_view path, std::string_view line,
                             const std::optional<std::string>& workspace_root);

}  // namespace qv::hooks
