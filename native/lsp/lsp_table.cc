#include "lsp/lsp_table.h"

#include <openssl/evp.h>

#include <algorithm>

#include "core/data_dirs.h"
#include "core/fs.h"
#include "core/process_path.h"
#include "core/utf8.h"

namespace qv::lsp {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRootMarkers[] = {"Cargo.toml", "go.mod", "tsconfig.json", "package.json", "pyproject.toml"};

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool directory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string path_text(const fs::path& p) { return core::utf8_sanitize(p.string()); }

std::optional<std::map<std::string, std::string>> string_map(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& kv : v.get_object()) {
    if (!kv.value().is_string()) return std::nullopt;
    out[std::string(kv.key())] = std::string(kv.value().get_string());
  }
  return out;
}

// One entry of lsp.json; none when it is invalid (which voids the file).
std::optional<LspServerEntry> parse_entry(const core::ParsedJson& doc, const std::string& name,
                                          const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto& o = v.get_object();
  const std::string pointer = core::json_pointer_child("", name);
  for (const char* key : {"command", "args", "env", "extensions", "extensionToLanguage", "initializationOptions"}) {
    if (doc.has_duplicate(pointer, key)) return std::nullopt;
  }
  if (o.contains("extensions") && o.contains("extensionToLanguage")) return std::nullopt;
  LspServerEntry e;
  e.source = "config";
  const json::value* command = o.if_contains("command");
  if (!command || !command->is_string()) return std::nullopt;
  e.command = std::string(command->get_string());
  if (const json::value* args = o.if_contains("args")) {
    if (!args->is_array()) return std::nullopt;
    for (const auto& a : args->get_array()) {
      if (!a.is_string()) return std::nullopt;
      e.args.emplace_back(a.get_string());
    }
  }
  if (const json::value* env = o.if_contains("env")) {
    auto m = string_map(*env);
    if (!m) return std::nullopt;
    e.env = std::move(*m);
  }
  const json::value* ext = o.if_contains("extensions");
  if (!ext) ext = o.if_contains("extensionToLanguage");
  if (ext) {
    auto m = string_map(*ext);
    if (!m) return std::nullopt;
    e.extensions = std::move(*m);
  }
  if (const json::value* init = o.if_contains("initializationOptions"); init && !init->is_null()) {
    e.initialization_options = *init;
  }
  return e;
}

// The entries of one lsp.json; none when the file is unusable as a whole.
std::optional<std::vector<std::pair<std::string, LspServerEntry>>> read_config_file(const fs::path& file) {
  if (!regular_file(file)) return std::nullopt;
  auto text = core::read_whole_file(file.string());
  if (!text || !core::utf8_valid(*text)) return std::nullopt;
  auto doc = core::parse_json(*text);
  if (!doc || !doc->value.is_object()) return std::nullopt;
  std::vector<std::pair<std::string, LspServerEntry>> out;
  for (const auto& kv : doc->value.get_object()) {
    auto e = parse_entry(*doc, std::string(kv.key()), kv.value());
    if (!e) return std::nullopt;
    out.emplace_back(std::string(kv.key()), std::move(*e));
  }
  return out;
}

// Objects with their keys sorted, at every depth, so that equal settings
// give equal text whatever order the file wrote them in.
json::value canonical(const json::value& v) {
  if (v.is_array()) {
    json::array a;
    for (const auto& x : v.get_array()) a.push_back(canonical(x));
    return a;
  }
  if (!v.is_object()) return v;
  std::vector<std::pair<std::string, const json::value*>> keys;
  for (const auto& kv : v.get_object()) keys.emplace_back(std::string(kv.key()), &kv.value());
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::object o;
  for (const auto& [k, x] : keys) o[k] = canonical(*x);
  return o;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

bool same_folder(const std::string& a, const std::string& b) {
  return core::path_inside(a, b) && core::path_inside(b, a);
}

}  // namespace

std::optional<fs::path> lsp_home_dir() {
  auto home = core::app_home_dir();
  if (!home) return std::nullopt;
  return *home / "lsp-servers";
}

std::string resolve_lsp_executable(const std::string& name) {
  if (auto home = lsp_home_dir()) {
    fs::path bin = *home / "node_modules" / ".bin" / name;
    if (regular_file(bin)) return path_text(bin);
  }
  if (auto found = core::find_executable(name)) return path_text(*found);
  return name;
}

bool command_available(const std::string& command) {
  if (command.empty()) return false;
  return core::find_executable(command).has_value();
}

std::string lsp_trust_root(const std::string& workspace) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(workspace.empty() ? "." : workspace), ec).lexically_normal();
  std::string s = path_text(p);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string lsp_fingerprint(const std::string& root, const LspServerEntry& entry) {
  json::array form;
  form.emplace_back(root);
  form.emplace_back(entry.command);
  json::array args;
  for (const auto& a : entry.args) args.emplace_back(a);
  form.emplace_back(std::move(args));
  json::object env;
  for (const auto& [k, v] : entry.env) env[k] = v;  // std::map: sorted
  form.emplace_back(std::move(env));
  form.push_back(entry.initialization_options ? canonical(*entry.initialization_options) : json::value(nullptr));
  return sha256_hex(core::to_json(form));
}

LspServerTable build_lsp_server_table(const std::string& workspace, const LspTrust& trust) {
  LspServerTable table;
  auto builtin = [](std::string command, std::vector<std::string> args,
                    std::map<std::string, std::string> extensions) {
    LspServerEntry e;
    e.command = std::move(command);
    e.args = std::move(args);
    e.extensions = std::move(extensions);
    e.source = "builtin";
    return e;
  };
  table["rust-analyzer"] = builtin("rust-analyzer", {}, {{".rs", "rust"}});
  table["typescript"] = builtin(resolve_lsp_executable("typescript-language-server"), {"--stdio"},
                                {{".ts", "typescript"},
                                 {".tsx", "typescriptreact"},
                                 {".js", "javascript"},
                                 {".jsx", "javascriptreact"}});
  table["pyright"] = builtin(resolve_lsp_executable("pyright-langserver"), {"--stdio"}, {{".py", "python"}});
  table["gopls"] = builtin("gopls", {}, {{".go", "go"}});
  const auto home = lsp_home_dir();
  if (home) {
    fs::path lib = *home / "node_modules" / "typescript" / "lib";
    if (directory(lib)) {
      json::object path;
      path["path"] = path_text(lib);
      json::object options;
      options["tsserver"] = std::move(path);
      table["typescript"].initialization_options = std::move(options);
    }
  }
  // The user's file first, then the workspace's, whose entries win by name.
  std::map<std::string, std::pair<LspServerEntry, bool>> configured;  // bool: from the workspace
  if (auto app_home = core::app_home_dir()) {
    if (auto entries = read_config_file(*app_home / "lsp.json")) {
      for (auto& [name, e] : *entries) configured[name] = {std::move(e), false};
    }
  }
  if (auto entries = read_config_file(fs::path(workspace) / ".quorvik" / "lsp.json")) {
    for (auto& [name, e] : *entries) configured[name] = {std::move(e), true};
  }
  std::set<std::string> from_workspace;
  for (auto& [name, pair] : configured) {
    table[name] = std::move(pair.first);
    if (pair.second) from_workspace.insert(name);
  }
  const std::string root = lsp_trust_root(workspace);
  for (auto& [name, e] : table) {
    if (e.source == "config") {
      e.needs_approval = from_workspace.count(name) > 0;
    } else {
      // rust-analyzer runs build scripts and proc macros under the
      // repository's settings; a typescript server without our own
      // typescript loads the one the repository brings.
      e.needs_approval = name == "rust-analyzer" || (name == "typescript" && !e.initialization_options);
    }
    if (e.needs_approval) {
      e.fingerprint = lsp_fingerprint(root, e);
      e.approved = trust.count(e.fingerprint) > 0;
    }
  }
  return table;
}

const std::vector<std::pair<std::string, LspInstaller>>& lsp_install_commands() {
  static const std::vector<std::pair<std::string, LspInstaller>> kRows = {
      {"rust-analyzer", {"rustup", {"component", "add", "rust-analyzer"}}},
      {"typescript", {"npm", {"install", "--prefix", "{LSP_HOME}", "typescript-language-server", "typescript@5"}}},
      {"pyright", {"npm", {"install", "--prefix", "{LSP_HOME}", "pyright"}}},
      {"gopls", {"go", {"install", "golang.org/x/tools/gopls@latest"}}},
  };
  return kRows;
}

std::optional<LspInstaller> lsp_install_hint(const std::string& name) {
  for (const auto& [n, row] : lsp_install_commands()) {
    if (n == name) return row;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> expand_lsp_install_args(const std::vector<std::string>& args) {
  auto home = lsp_home_dir();
  if (!home) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& a : args) out.push_back(a == "{LSP_HOME}" ? path_text(*home) : a);
  return out;
}

std::optional<std::string> lsp_extension_key(const fs::path& file) {
  std::string name = file.filename().string();
  if (name.empty() || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot);
  if (!core::utf8_valid(ext)) return std::nullopt;
  return ext;
}

namespace {

std::optional<LspChoice> choose(const LspServerTable& table, const fs::path& file, bool approved) {
  auto key = lsp_extension_key(file);
  if (!key) return std::nullopt;
  for (const auto& [name, e] : table) {  // the map is in byte order of names
    if (!e.extensions.count(*key) || e.approved != approved) continue;
    if (!command_available(e.command)) continue;
    return LspChoice{name, e};
  }
  return std::nullopt;
}

}  // namespace

std::optional<LspChoice> lsp_server_for_file(const LspServerTable& table, const fs::path& file) {
  return choose(table, file, true);
}

std::optional<LspChoice> unapproved_server_for_file(const LspServerTable& table, const fs::path& file) {
  if (lsp_server_for_file(table, file)) return std::nullopt;
  return choose(table, file, false);
}

std::string lsp_language_id(const LspServerEntry& entry, const fs::path& file) {
  auto key = lsp_extension_key(file);
  if (!key) return "plaintext";
  auto it = entry.extensions.find(*key);
  return it == entry.extensions.end() ? "plaintext" : it->second;
}

std::string find_lsp_project_root(const std::string& workspace, const std::string& file) {
  fs::path current = directory(file) ? fs::path(file) : fs::path(file).parent_path();
  if (current.empty()) current = workspace;
  for (;;) {
    for (const char* marker : kRootMarkers) {
      if (regular_file(current / marker)) return current.string();
    }
    if (same_folder(current.string(), workspace)) return workspace;
    fs::path parent = current.parent_path();
    if (parent == current || parent.empty() || !core::path_inside(parent.string(), workspace)) return workspace;
    current = parent;
  }
}

std::vector<LspChoice> available_lsp_servers(const LspServerTable& table) {
  std::vector<LspChoice> out;
  for (const auto& [name, e] : table) {
    if (e.approved && command_available(e.command)) out.push_back({name, e});
  }
  return out;
}

std::string lsp_no_server_message(const LspServerTable& table, const std::optional<LspChoice>& unapproved) {
  std::vector<std::string> available;
  for (const auto& c : available_lsp_servers(table)) available.push_back(c.name);
  std::vector<std::string> installable;
  for (const auto& [name, row] : lsp_install_commands()) {
    if (std::find(available.begin(), available.end(), name) == available.end()) installable.push_back(name);
  }
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
  };
  std::string suffix = installable.empty() ? "" : "\nInstallable with lsp_install: " + join(installable) + ".";
  std::string text = available.empty()
                         ? "No language server is available on this machine." + suffix
                         : "No server handles this file extension. Currently available: " + join(available) + "." +
                               suffix;
  if (unapproved) {
    if (unapproved->entry.source == "config") {
      text += "\nThe workspace's .quorvik/lsp.json configures " + unapproved->name +
              " for this file, but it has not been approved yet; ask the user to approve it under Settings → "
              "Language servers.";
    } else {
      text += "\n" + unapproved->name +
              " would run code that this workspace brings, so it waits for the user's approval; ask the user to "
              "approve it under Settings → Language servers.";
    }
  }
  return text;
}

}  // namespace qv::lsp
