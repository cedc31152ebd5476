// Code-navigation answers as the agent reads them: one line per location or
// symbol, paths relative to the workspace, 1-based positions, symbol kinds
// by name, nested symbols indented. Pure functions; nothing sorted or cut.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"

namespace qv::lsp {

namespace json = boost::json;

std::string symbol_kind_name(std::int64_t kind);

// "path:line:col" for each Location; a definition answer (one Location, an
// array of Location or of LocationLink, or null) is accepted as it comes.
std::vector<std::string> render_locations(const std::string& workspace, const json::value& answer);
std::string render_hover_contents(const json::value& hover);
std::vector<std::string> render_document_symbols(const json::value& answer);
std::vector<std::string> render_workspace_symbols(const std::string& workspace, const json::value& answer);
// The first occurrence of each line, in order.
std::vector<std::string> dedup_lines(const std::vector<std::string>& lines);
std::string join_lines(const std::vector<std::string>& lines);

}  // namespace qv::lsp
