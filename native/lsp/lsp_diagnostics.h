// The diagnostics command: a file's diagnostics after its current text was
// sent, with bounded waits, stale and timed-out answers, and a pause after
// a timeout so that one slow server does not hold up every later edit.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "lsp/lsp_server.h"

namespace qv::lsp {

namespace json = boost::json;

inline constexpr std::chrono::milliseconds kDiagnosticsPoll{120};
inline constexpr std::chrono::seconds kDiagnosticsGiveUp{10};
inline constexpr std::chrono::seconds kPullTimeout{10};
inline constexpr std::chrono::seconds kPauseBackoff[] = {std::chrono::seconds(120), std::chrono::seconds(300),
                                                         std::chrono::seconds(600)};

// "{line}:{col} {severity}: {message}" for the first ten, then the tail line.
std::string format_lsp_diagnostics(const json::array& diagnostics);

// The items of a full pulled report; none for anything else.
std::optional<json::array> pull_lsp_diagnostics(LspConnection& connection, core::Clock& clock, const std::string& uri);

// The answer record, or the rejection "file path cannot be converted to a URL".
core::Result<json::object> lsp_diagnostics(LspService& service, const std::string& workspace,
                                           const std::string& file_path, const LspTrust& trust);

}  // namespace qv::lsp
