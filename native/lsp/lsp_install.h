// Installing a built-in language server with its fixed installer (rustup,
// npm or go): one installer at a time per install folder, ten minutes at
// most, after which the installer's whole tree is ended.
#pragma once

#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "core/result.h"

namespace qv::lsp {

namespace json = boost::json;

inline constexpr std::chrono::seconds kInstallTimeout{600};
inline constexpr std::size_t kInstallOutputTail = 4000;

// {ok, command, output, available}, or the rejection text.
core::Result<json::object> lsp_install(const std::string& name, core::Clock& clock);

// The trimmed output, cut to its last 4000 characters behind a note.
std::string install_output_tail(std::string_view text);

}  // namespace qv::lsp
