// Replacing the running program with a verified update.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace qv::plugins {

// The file an update replaces: the AppImage when running from one, else
// the program itself.
core::Result<std::filesystem::path> update_target();

// Atomically replaces `target` (kept executable) with `package`. A program
// outside the user's HOME is a system-wide install and is refused.
core::Status install_update(const std::filesystem::path& target, const std::string& package,
                            const std::filesystem::path& home);

}  // namespace qv::plugins
