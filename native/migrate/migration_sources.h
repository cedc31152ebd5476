// Where the other agent tools keep their data on this machine, and the
// texts that locate it. Everything is looked up afresh at every call: the
// environment and the file system, never cached.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv::migrate {

// The five import sources, in the probe's order.
inline constexpr std::string_view kSourceKinds[] = {"codex", "claude-code", "workbuddy", "cursor", "zcode"};

// The home folder lookup; core::home_dir by default, a failing one in tests.
using HomeLookup = std::function<core::Result<std::filesystem::path>()>;
HomeLookup default_home_lookup();

bool is_file_source(std::string_view kind);

// "~" alone or as the first component names the home folder; any other path
// is returned unchanged without looking the home folder up.
core::Result<std::filesystem::path> expand_tilde_path(std::string_view path, const HomeLookup& home);

// The data root of a source (for "cursor" and "zcode" the database file).
// Unknown kinds: INVALID_ARGUMENT "unknown migration source: <kind>".
core::Result<std::filesystem::path> migration_source_root(std::string_view kind, const HomeLookup& home);

// $XDG_CONFIG_HOME (when absolute, else home/.config)/Cursor/User/globalStorage/state.vscdb;
// the home folder is resolved first either way.
core::Result<std::filesystem::path> cursor_state_db_path(const HomeLookup& home);

// ZCODE_SESSION_DB_PATH, ZCODE_SESSION_DB, the CLI configuration's
// storage.sessionDbPath, else home/.zcode/cli/db/db.sqlite.
core::Result<std::filesystem::path> zcode_session_db_path(const HomeLookup& home);

// The WHERE condition selecting user-facing ZCode sessions for the columns
// of its `session` table.
std::string zcode_session_filter(const std::vector<std::string>& columns);

// A variable's value when it is set (possibly empty).
std::optional<std::string> env_value(const char* name);
// A variable's value when it is set and not empty.
std::optional<std::string> env_nonempty(const char* name);

// The JSON text's trimmed string at `pointer`, when there is a non-blank one.
std::optional<std::string> json_text_at(std::string_view json_text, std::string_view pointer);
// Whether the path names an existing regular file (links followed).
bool regular_file(const std::filesystem::path& path);
// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_small_file(const std::filesystem::path& path);

}  // namespace qv::migrate
