// Where the native half keeps its per-user data, the default workspace
// folder, and how paths become display text.
//
// Everything follows HOME (and the XDG variables), read afresh at every call,
// so a test with a temporary HOME is fully isolated. Only the ensure_*
// functions create folders; every writer into ~/.quorvik or the application
// data folder goes through them so those folders are private.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::core {

inline constexpr std::string_view kHomeDirError = "failed to resolve the user home directory";

// $HOME when it is an absolute path, else the home folder of the user's
// entry in the password database; never a relative folder.
Result<std::filesystem::path> home_dir();

// home/.quorvik; not created.
Result<std::filesystem::path> app_home_dir();

// home/.quorvik/attachments; not created.
Result<std::filesystem::path> attachments_dir();

// XDG_DOCUMENTS_DIR of the user's dirs file when it names an absolute folder
// (after "$HOME" expansion), then "Quorvik"; else home/Documents/Quorvik.
// Not created.
Result<std::filesystem::path> default_workspace_dir();

// The per-application folder for the shell's own state:
// $XDG_DATA_HOME (when absolute, else home/.local/share)/com.tarvell.quorvik.
// Not created.
Result<std::filesystem::path> app_data_dir();

// The path's bytes as UTF-8 text; each invalid sequence becomes U+FFFD.
std::string display_path(const std::filesystem::path& path);

// The canonical (absolute, links resolved) form as display text, or the
// operating system's error text.
Result<std::string> canonical_display_path(const std::filesystem::path& path);

// Creates the folder and its missing parents. Every folder created here gets
// mode 0700 whatever the umask; an existing folder keeps its mode. A symbolic
// link or a non-folder at `dir` is refused.
Status ensure_private_dir(const std::filesystem::path& dir);

// app_home_dir, created private.
Result<std::filesystem::path> ensure_app_home_dir();

// app_data_dir, created private.
Result<std::filesystem::path> ensure_app_data_dir();

}  // namespace qv::core
