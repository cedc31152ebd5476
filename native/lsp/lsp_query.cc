/*
 * Turns a path and an operation into a language server request and the reply into text with a
 * count. Paths are checked first, then control splits: a symbol search asks the available servers
 * in turn and merges their lines, while a file operation goes to the one server chosen for that
 * file. On both routes the server's lock is held while it is warmed up and asked, and a file's
 * document is synchronised in between. A failing server ends a file operation with an error, but
 * the search passes over it.
 */
#include "lsp/lsp_query.h"

#include <filesystem>

#include "core/command_error.h"
#include "core/fs.h"
#include "core/url.h"
#include "lsp/lsp_render.h"

namespace qv::lsp {

namespace fs = std::filesystem;
using core::CommandErrorCode;
using core::err;

namespace {

std::string coded(CommandErrorCode code, const std::string& message) {
  return core::format_command_error(core::command_error(code, message));
}

json::object result(const std::string& server, const std::string& text, std::size_t count) {
  json::object o;
  o["server"] = server;
  o["text"] = text;
  o["count"] = static_cast<std::uint64_t>(count);
  return o;
}

json::object text_document(const std::string& uri) {
  json::object doc;
  doc["uri"] = uri;
  return doc;
}

// The caller must hold h.mu, which guards warmed_up. The outcome of the wait is ignored and the
// flag set regardless, so a handle pays for this wait once and a server that stays busy is still
// asked.
void warm_up(LspServerHandle& h, core::Clock& clock) {
  if (h.warmed_up) return;
  (void)wait_lsp_quiet(*h.shared, clock);
  h.warmed_up = true;
}

// The request, sent at most twice.
core::Result<json::value> ask(LspServerHandle& h, core::Clock& clock, const std::string& operation,
                              const std::string& method, const json::value& params) {
  // Each attempt has its own 30 seconds. A timeout ends the loop at once; a "content modified"
  // error on the first attempt leads to a second after 400 ms, and that one's outcome is final.
  for (int attempt = 0;; ++attempt) {
    LspAnswer a = h.connection->request(method, params, clock, kQueryTimeout);
    if (a.kind == LspAnswer::Kind::Result) return std::move(a.result);
    if (a.kind == LspAnswer::Kind::Timeout) {
      return err(coded(CommandErrorCode::TIMEOUT, operation + " did not respond in time"));
    }
    if (attempt == 0 && is_content_modified(a.error)) {
      clock.sleep_for(kContentModifiedPause);
      continue;
    }
    return err(operation + " failed: " + a.error);
  }
}

core::Result<json::object> workspace_symbols(LspService& service, const LspQueryArgs& args, const std::string& root,
                                             const LspTrust& trust) {
  const std::string query = args.query.value_or("");
  if (core::trim_unicode_white_space(query).empty()) {
    return err(coded(CommandErrorCode::INVALID_ARGUMENT,
                     "workspaceSymbol requires query (search symbols by name), not path"));
  }
  const auto table = build_lsp_server_table(root, trust);
  auto servers = available_lsp_servers(table);
  if (servers.empty()) {
    // The search used the table of the project root; the message is built from the table of the
    // whole workspace.
    return err(lsp_no_server_message(build_lsp_server_table(args.workspace, trust), std::nullopt));
  }
  std::vector<std::string> lines;
  std::string contributors;
  std::string all;
  for (const auto& s : servers) {
    all += (all.empty() ? "" : " / ") + s.name;
    auto handle = service.get_or_start(s.name, root, s.entry);
    // A server that cannot start is skipped so that the others can still answer; its name stays in
    // the list of those tried.
    if (!handle) continue;
    LspServerHandle& h = **handle;
    json::value answer;
    {
      // The lock lasts for this block, so rendering runs with the server free for another query.
      // The continue below releases it too.
      std::lock_guard<FifoMutex> lock(h.mu);
      warm_up(h, service.clock());
      json::object params;
      params["query"] = query;
      LspAnswer a = h.connection->request("workspace/symbol", std::move(params), service.clock(), kQueryTimeout);
      if (a.kind != LspAnswer::Kind::Result) continue;
      answer = std::move(a.result);
    }
    auto mine = render_workspace_symbols(args.workspace, answer);
    if (mine.empty()) continue;
    contributors += (contributors.empty() ? "" : " / ") + s.name;
    lines.insert(lines.end(), mine.begin(), mine.end());
  }
  // Two servers may report the same symbol, so the count is taken after duplicates are gone.
  lines = dedup_lines(lines);
  // Names the servers that gave lines, or those tried when none did, joined as "a / b".
  return result(contributors.empty() ? all : contributors, join_lines(lines), lines.size());
}

}  // namespace

// The error is known here only as text, so either the message, in this exact case, or the
// protocol's ContentModified code is enough.
bool is_content_modified(const std::string& error) {
  return error.find("content modified") != std::string::npos || error.find("-32801") != std::string::npos;
}

core::Result<json::object> run_lsp_query(LspService& service, const LspQueryArgs& args, const LspTrust& trust) {
  const bool symbols = args.operation == "workspaceSymbol";
  const fs::path full = fs::path(args.file_path).is_absolute() ? fs::path(args.file_path)
                                                               : fs::path(args.workspace) / args.file_path;
  // Compares whole components: "a..b" passes and "src/../x" is refused. For a relative path the
  // workspace's own components are checked as well.
  for (const auto& part : full) {
    if (part == "..") return err(coded(CommandErrorCode::INVALID_ARGUMENT, "path must not contain '..'"));
  }
  std::error_code ec;
  const bool whole = symbols && (args.file_path.empty() || args.file_path == ".");
  if (symbols) {
    // With ec passed, a failed lookup counts as "not a directory" and does not throw.
    if (!whole && !fs::is_directory(full, ec)) {
      return err(coded(CommandErrorCode::NOT_FOUND,
                       "directory does not exist: " + args.file_path +
                           ". The path of workspaceSymbol narrows the search to one project; omit it when unsure "
                           "and the whole workspace is searched."));
    }
  } else if (!fs::is_regular_file(full, ec)) {
    return err(coded(CommandErrorCode::NOT_FOUND, "file does not exist: " + args.file_path));
  }
  const std::string root = whole ? args.workspace : find_lsp_project_root(args.workspace, full.string());
  if (symbols) return workspace_symbols(service, args, root, trust);

  const auto table = build_lsp_server_table(args.workspace, trust);
  auto choice = lsp_server_for_file(table, full);
  if (!choice) return err(lsp_no_server_message(table, unapproved_server_for_file(table, full)));
  const std::string language_id = lsp_language_id(choice->entry, full);
  auto handle = service.get_or_start(choice->name, root, choice->entry);
  if (!handle) return err(handle.error());
  LspServerHandle& h = **handle;
  core::Clock& clock = service.clock();
  // Held to the end of the function, so no other query taking this lock can come between the sync
  // and the request that relies on it.
  std::lock_guard<FifoMutex> lock(h.mu);
  warm_up(h, clock);
  auto uri = core::file_url_from_path(full.string());
  if (!uri) return err("file path cannot be converted to a URL");
  if (auto s = sync_lsp_document(h, clock, full.string(), *uri, language_id); !s) return err(s.error());

  const bool positional =
      args.operation == "hover" || args.operation == "goToDefinition" || args.operation == "findReferences";
  json::object params;
  params["textDocument"] = text_document(*uri);
  if (positional) {
    if (!args.line || !args.character) {
      return err(coded(CommandErrorCode::INVALID_ARGUMENT,
                       args.operation + " requires line and character (both 1-based)"));
    }
    json::object position;
    // The protocol counts from 0 and callers from 1, so 13 becomes 12. A 0 stays 0, because
    // subtracting from the unsigned value would wrap to 4294967295.
    position["line"] = *args.line > 0 ? *args.line - 1 : 0;
    position["character"] = *args.character > 0 ? *args.character - 1 : 0;
    params["position"] = std::move(position);
  }
  std::string method;
  if (args.operation == "hover") {
    method = "textDocument/hover";
  } else if (args.operation == "goToDefinition") {
    method = "textDocument/definition";
  } else if (args.operation == "findReferences") {
    method = "textDocument/references";
    json::object context;
    context["includeDeclaration"] = true;
    params["context"] = std::move(context);
  } else if (args.operation == "documentSymbol") {
    method = "textDocument/documentSymbol";
  } else {
    return err(coded(CommandErrorCode::INVALID_ARGUMENT,
                     "unsupported operation: " + args.operation +
                         ". Available: hover / goToDefinition / findReferences / documentSymbol / workspaceSymbol"));
  }
  auto answer = ask(h, clock, args.operation, method, params);
  if (!answer) return err(answer.error());
  if (args.operation == "hover") {
    // Null means the server has nothing for this position: a success with count 0, while another
    // hover reply counts as one.
    if (answer->is_null()) return result(choice->name, "", 0);
    return result(choice->name, render_hover_contents(*answer), 1);
  }
  // Nested symbols have lines of their own, so the count below includes children. A null
  // definition gives no lines and count 0.
  std::vector<std::string> lines = args.operation == "documentSymbol" ? render_document_symbols(*answer)
                                                                      : render_locations(args.workspace, *answer);
  return result(choice->name, join_lines(lines), lines.size());
}

}  // namespace qv::lsp
