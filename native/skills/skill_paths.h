// Where skills and boards live and the checks on their names: the skills
// root under the application folder, skill ids, file names inside a skill,
// board ids, and the move of a folder into its ".trash" sibling.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_host.h"
#include "core/result.h"

namespace qv::skills {

// <application folder>/skills; `host` may be null (then HOME decides).
core::Result<std::filesystem::path> skills_root_dir(const core::AppHost* host);

// Surrounding ASCII white space removed.
std::string_view trim_blanks(std::string_view s);

// The id trimmed of Unicode white space when it is 1 to 64 bytes of ASCII letters, digits, "_" and
// "-"; else INVALID_ARGUMENT "invalid skill id: <id as given>".
core::Result<std::string> validate_skill_id(std::string_view id);

// The relative path of 1 to 4 "/"-separated segments, none empty, "." or
// "..", none with "\" or ":"; else INVALID_ARGUMENT "invalid file name: <name>".
core::Result<std::filesystem::path> skill_file_rel_path(std::string_view name);

// The trimmed board id when it is 1 to 128 bytes, does not start with "."
// and holds no "/", "\" or NUL; else INVALID_ARGUMENT "invalid board id: <trimmed id>".
core::Result<std::string> validate_board_id(std::string_view id);

// Moves base/name to base/.trash/<name>-<now_secs>, or -2 ... -99 when taken
// (the last candidate is used even when taken). Nothing when base/name does
// not exist; the operating system's error text on failure.
core::Result<std::optional<std::filesystem::path>> move_to_trash(const std::filesystem::path& base,
                                                                 std::string_view name, std::int64_t now_secs);

// Seconds since 1970-01-01 UTC.
std::int64_t unix_seconds_now();

}  // namespace qv::skills
