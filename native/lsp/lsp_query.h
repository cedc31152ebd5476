// The code-navigation command: hover, definitions, references, document
// symbols and workspace symbols through the file's language server, each
// request bounded by 30 seconds and repeated once after "content modified".
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "lsp/lsp_server.h"

namespace qv::lsp {

namespace json = boost::json;

inline constexpr std::chrono::seconds kQueryTimeout{30};
inline constexpr std::chrono::milliseconds kContentModifiedPause{400};

struct LspQueryArgs {
  std::string workspace;
  std::string file_path;
  std::string operation;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> character;
  std::optional<std::string> query;
};

bool is_content_modified(const std::string& error);

// {server, text, count}, or the error text.
core::Result<json::object> run_lsp_query(LspService& service, const LspQueryArgs& args, const LspTrust& trust);

}  // namespace qv::lsp
