// Which language servers exist for a workspace: the four built-ins, the
// user's and the workspace's lsp.json, where built-in programs are found,
// the built-in installers, the choice of a server for a file, its project
// root, and the trust a workspace-brought server needs before it may run.
//
// Nothing is cached: every call reads the files and probes the disk afresh,
// so an edited lsp.json or a server installed a moment ago counts at once.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace qv::lsp {

namespace json = boost::json;

struct LspServerEntry {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  // Extension with its dot -> languageId; a server handles exactly these.
  std::map<std::string, std::string> extensions;
  std::optional<json::value> initialization_options;
  std::string source;  // "builtin" or "config"
  // The entry runs code the workspace brings (the workspace's own lsp.json,
  // rust-analyzer, a typescript server that would load the repository's
  // typescript): it may start only once its fingerprint was approved.
  bool needs_approval = false;
  std::string fingerprint;  // set when needs_approval
  bool approved = true;     // false while needs_approval and not approved
};

using LspServerTable = std::map<std::string, LspServerEntry>;

// The fingerprints the user approved on this device (the `trusted` argument).
using LspTrust = std::set<std::string>;

// home/.quorvik/lsp-servers; none without a home. Not created.
std::optional<std::filesystem::path> lsp_home_dir();

// A built-in's program: LSP_HOME/node_modules/.bin/<name>, else the PATH
// search, else the name.
std::string resolve_lsp_executable(const std::string& name);

// An absolute path naming a regular file, or a name found as a regular file
// in a folder of the refreshed PATH.
bool command_available(const std::string& command);

// The table for `workspace`; trust decided against `trust`.
LspServerTable build_lsp_server_table(const std::string& workspace, const LspTrust& trust);

// The workspace text every fingerprint of it is computed with: absolute,
// lexically normal, no trailing "/".
std::string lsp_trust_root(const std::string& workspace);
// SHA-256 (64 lower-case hex digits) of the canonical form of the root,
// command, args, env and initializationOptions.
std::string lsp_fingerprint(const std::string& root, const LspServerEntry& entry);

struct LspInstaller {
  std::string program;
  std::vector<std::string> args;
};
// The four built-in installers in their fixed order.
const std::vector<std::pair<std::string, LspInstaller>>& lsp_install_commands();
std::optional<LspInstaller> lsp_install_hint(const std::string& name);
// "{LSP_HOME}" arguments replaced; none without a home.
std::optional<std::vector<std::string>> expand_lsp_install_args(const std::vector<std::string>& args);

struct LspChoice {
  std::string name;
  LspServerEntry entry;
};

// ".ext" of the file name, none when it has none (".bashrc", "Makefile").
std::optional<std::string> lsp_extension_key(const std::filesystem::path& file);
// The available, approved entry for the file's extension whose name sorts
// first; none when there is none.
std::optional<LspChoice> lsp_server_for_file(const LspServerTable& table, const std::filesystem::path& file);
// The entry that would handle the file but waits for approval.
std::optional<LspChoice> unapproved_server_for_file(const LspServerTable& table,
                                                    const std::filesystem::path& file);
std::string lsp_language_id(const LspServerEntry& entry, const std::filesystem::path& file);

// The nearest folder from the file's folder up to the workspace holding a
// project marker, else the workspace.
std::string find_lsp_project_root(const std::string& workspace, const std::string& file);

// Available entries of the table, by name.
std::vector<LspChoice> available_lsp_servers(const LspServerTable& table);

// The message for a file no usable server handles; `unapproved` names a
// server that would, once approved.
std::string lsp_no_server_message(const LspServerTable& table, const std::optional<LspChoice>& unapproved);

}  // namespace qv::lsp
