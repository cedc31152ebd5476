#include "shell/risk_assess.h"

#include <cstdlib>
#include <filesystem>

#include "core/command_error.h"
#include "core/data_dirs.h"

namespace qv::shell {
namespace {

using qv::core::CommandErrorCode;
namespace json = qv::core::json;

bool in_list(std::string_view s, std::initializer_list<std::string_view> list) {
  for (auto l : list) {
    if (s == l) return true;
  }
  return false;
}

bool is_interpreter(std::string name) {
  if (name.size() > 4 && name.substr(name.size() - 4) == ".exe") name.resize(name.size() - 4);
  if (in_list(name, {"node", "nodejs", "ruby", "perl", "php", "lua", "luajit", "rscript", "tsx", "ts-node", "sh",
                     "bash", "zsh", "dash", "ksh", "fish", "pwsh", "powershell"}))
    return true;
  for (std::string_view p : {"python", "pypy"}) {
    if (name == p) return true;
    if (name.size() > p.size() && name.compare(0, p.size(), p) == 0 && name[p.size()] >= '0' && name[p.size()] <= '9')
      return true;
  }
  return false;
}

std::vector<std::string> temporary_roots() {
  std::vector<std::string> out = {"/tmp", "/private/tmp", "/var/tmp", "/private/var/tmp"};
  if (const char* t = std::getenv("TMPDIR"); t && *t) out.emplace_back(t);
  std::error_code ec;
  auto sys = std::filesystem::temp_directory_path(ec);
  if (!ec) out.push_back(sys.string());
  return out;
}

// Redirection targets of a read-only segment.
std::vector<std::string_view> redirection_targets(std::string_view segment) {
  std::vector<std::string_view> out;
  bool expecting = false;
  for (auto word : split_ws(segment)) {
    if (expecting) {
      if (word.empty() || word[0] != '&') out.push_back(word);
      expecting = false;
      continue;
    }
    auto gt = word.find('>');
    if (gt == std::string_view::npos) continue;
    bool digits = true;
    for (std::size_t i = 0; i < gt; ++i) digits = digits && word[i] >= '0' && word[i] <= '9';
    if (!digits) continue;
    auto rest = word.substr(gt);
    while (!rest.empty() && rest[0] == '>') rest.remove_prefix(1);
    if (rest.empty()) {
      expecting = true;
    } else if (rest[0] != '&') {
      out.push_back(rest);
    }
  }
  return out;
}

std::vector<std::string_view> segment_targets(std::string_view segment) {
  if (read_only_command_list(segment)) return redirection_targets(segment);
  auto words = split_shell_words(segment);
  if (words.empty()) return {};
  auto name = ascii_lower(file_name_part(words[0]));
  std::size_t script = words.size();
  if (is_interpreter(name)) {
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i].empty() || words[i][0] != '-') {
        script = i;
        break;
      }
    }
  }
  std::vector<std::string_view> out;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (i != script) out.push_back(words[i]);
  }
  return out;
}

std::string join_path(std::string_view base, std::string_view rel) {
  std::string out(base);
  if (out.empty() || out.back() != '/') out += '/';
  out += rel;
  return out;
}

std::vector<std::string> outside_writes(std::string_view text, const WorkspaceRoots* roots,
                                        const std::optional<std::string>& cwd) {
  auto masked = mask_quoted_scripts(text);
  std::optional<std::string> base;
  if (roots) {
    std::string c = cwd ? std::string(trim_ws(*cwd)) : "";
    if (c.empty() || c == ".") {
      base = roots->workspace;
    } else if (c[0] == '/') {
      base = c;
    } else {
      base = join_path(roots->workspace, c);
    }
  }
  auto home = qv::core::home_dir();
  auto temps = temporary_roots();
  std::vector<std::string> out;
  for (auto segment : command_segments(masked)) {
    for (auto word : segment_targets(segment)) {
      auto strip = [](char c) { return c == '\'' || c == '"' || c == '(' || c == ')' || c == ',' || c == '`'; };
      while (!word.empty() && strip(word.front())) word.remove_prefix(1);
      while (!word.empty() && strip(word.back())) word.remove_suffix(1);
      if (word.empty() || word[0] == '-') continue;
      std::string path(word);
      bool home_form = false;
      for (std::string_view form : {"~", "$HOME", "${HOME}", "%USERPROFILE%"}) {
        if (word.substr(0, form.size()) != form) continue;
        if (word.size() > form.size() && word[form.size()] != '/' && word[form.size()] != '\\') continue;
        home_form = true;
        auto rest = word.substr(form.size());
        while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
        if (home) path = rest.empty() ? home->string() : join_path(home->string(), rest);
        break;
      }
      if (home_form && !home) continue;
      if (is_harmless_device(path)) continue;
      std::string absolute;
      if (!path.empty() && path[0] == '/') {
        absolute = path;
      } else if (base && (path.find("../") != std::string::npos || path.find("..\\") != std::string::npos ||
                          path == "..")) {
        absolute = join_path(*base, path);
      } else {
        continue;
      }
      auto n = normalize_path_lexically(absolute);
      if (is_harmless_device(n)) continue;
      bool inside = false;
      for (const auto& t : temps) inside = inside || path_within(n, t);
      if (roots) {
        for (const auto& r : roots->roots) inside = inside || path_within(n, r);
      }
      if (inside) continue;
      if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    }
  }
  return out;
}

// Environment names that make the next program load or run other code.
bool changes_program_loading(std::string_view name) {
  return name.substr(0, 3) == "LD_" || name == "BASH_ENV" || name == "ENV";
}

std::vector<RiskHit> environment_hits(const EnvPairs& env, const WorkspaceRoots* roots) {
  std::vector<RiskHit> out;
  for (const auto& [name, value] : env) {
    if (changes_program_loading(name)) {
      auto h = risk_hit("loaderEnvironment",
                        "Sets an environment variable that changes how programs load or start: " + name);
      h.params["name"] = name;
      out.push_back(std::move(h));
    } else if (name == "PATH") {
      auto colon = value.find(':');
      std::string first = value.substr(0, colon);
      bool relative = first.empty() || first[0] != '/';
      bool in_workspace = false;
      if (!relative && roots) {
        for (const auto& r : roots->roots) in_workspace = in_workspace || path_within(first, r);
      }
      if (relative || in_workspace) {
        auto h = risk_hit("workspacePathFirst", "Puts a workspace folder first on PATH: " + first);
        h.params["path"] = first;
        out.push_back(std::move(h));
      }
    }
  }
  return out;
}

ShellAssessment make(RiskLevel risk, std::string code, std::string reason, std::vector<RiskHit> hits) {
  ShellAssessment a;
  a.risk = risk;
  a.reason_code = std::move(code);
  a.reason = std::move(reason);
  a.hits = std::move(hits);
  return a;
}

}  // namespace

std::string_view risk_level_name(RiskLevel level) {
  switch (level) {
    case RiskLevel::Read: return "read";
    case RiskLevel::Write: return "write";
    case RiskLevel::Escalated: return "escalated";
    case RiskLevel::Critical: return "critical";
  }
  return "read";
}

std::optional<RiskLevel> parse_risk_level(std::string_view name) {
  if (name == "read") return RiskLevel::Read;
  if (name == "write") return RiskLevel::Write;
  if (name == "escalated") return RiskLevel::Escalated;
  if (name == "critical") return RiskLevel::Critical;
  return std::nullopt;
}

int sandbox_level(const std::optional<SandboxOptions>& options) {
  if (!options || !options->mode) return 1;
  if (*options->mode == "full") return 2;
  if (*options->mode == "readOnly") return 0;
  return 1;
}

bool sandbox_mode_is_full(const std::optional<SandboxOptions>& options) { return sandbox_level(options) == 2; }

qv::core::Result<WorkspaceRoots> canonical_workspace_roots(std::string_view workspace,
                                                           const std::optional<std::vector<std::string>>& roots) {
  std::error_code ec;
  auto ws = std::filesystem::canonical(std::filesystem::path(std::string(workspace)), ec);
  if (ec) {
    return qv::core::err(qv::core::coded_error(
        CommandErrorCode::WORKSPACE_UNAVAILABLE,
        "workspace does not exist or is not accessible: " + ec.message() + " (os error " + std::to_string(ec.value()) + ")"));
  }
  WorkspaceRoots out;
  out.workspace = ws.string();
  out.roots.push_back(out.workspace);
  if (roots) {
    for (const auto& r : *roots) {
      auto t = trim_ws(r);
      if (t.empty()) continue;
      auto c = std::filesystem::canonical(std::filesystem::path(std::string(t)), ec);
      if (ec) {
        return qv::core::err(qv::core::coded_error(
            CommandErrorCode::WORKSPACE_UNAVAILABLE,
            "workspace directory does not exist or is not accessible: " + std::string(t) + " (" + ec.message() +
                " (os error " + std::to_string(ec.value()) + "))"));
      }
      if (std::find(out.roots.begin(), out.roots.end(), c.string()) == out.roots.end()) out.roots.push_back(c.string());
    }
  }
  return out;
}

std::string mask_quoted_scripts(std::string_view text) {
  std::string out, word;
  std::optional<std::string> program;
  bool inside = false;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (inside) {
      if (c == '\'') {
        out += ' ';
        inside = false;
      }
      ++i;
      continue;
    }
    if (c == '\'' && program) {
      auto name = file_name_part(*program);
      if (in_list(name, {"awk", "sed", "grep", "egrep", "fgrep", "rg", "ack"})) {
        inside = true;
        ++i;
        continue;
      }
    }
    auto ws = split_ws(text.substr(i, 1)).empty() ? 1 : 0;
    std::size_t len = 1;
    if (!ws && static_cast<unsigned char>(c) >= 0x80) {
      // A multi-byte character: white space only when trimming removes it.
      std::size_t n = 1;
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
      len = n;
      ws = trim_ws(text.substr(i, n)).empty() ? 1 : 0;
    }
    if (ws) {
      if (!word.empty() && !program) program = word;
      word.clear();
      out.append(text.substr(i, len));
    } else if (c == '&' || c == ';' || c == '|') {
      program.reset();
      word.clear();
      out += c;
    } else {
      word.append(text.substr(i, len));
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

ShellAssessment assess_shell_command(std::string_view command, const WorkspaceRoots* roots,
                                     const std::optional<std::string>& cwd, int level, const EnvPairs& env) {
  auto text = trim_ws(command);
  auto segments = command_segments(text);

  // Critical phase.
  std::vector<RiskHit> critical;
  for (auto seg : segments) {
    if (auto h = critical_rules(seg)) critical.push_back(std::move(*h));
  }
  bool remote = false;
  {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == '|') {
        pieces.push_back(trim_ws(text.substr(start, i - start)));
        start = i + 1;
      }
    }
    static const std::initializer_list<std::string_view> kShells = {
        "sh", "bash", "zsh", "dash", "ksh", "fish", "powershell", "pwsh", "iex", "invoke-expression"};
    for (std::size_t i = 0; i + 1 < pieces.size() && !remote; ++i) {
      if (pieces[i].empty() || pieces[i + 1].empty()) continue;
      auto prog = command_program(pieces[i + 1]);
      if (has_download_tool(pieces[i]) && prog && in_list(*prog, kShells)) remote = true;
    }
    for (std::size_t i = 0; i < segments.size() && !remote; ++i) {
      auto prog = command_program(segments[i]);
      if (prog && in_list(*prog, kShells) && has_download_tool(segments[i])) remote = true;
    }
  }
  if (remote) critical.push_back(risk_hit("pipeRemoteScript", "Pipes content downloaded from the network straight into a shell"));
  if (!critical.empty()) {
    return make(RiskLevel::Critical, "criticalCommand", "This command can damage the operating system itself",
                std::move(critical));
  }

  // Escalation phase; the environment checks hold at every sandbox level,
  // because no sandbox stands between such a variable and the programs run.
  std::vector<RiskHit> escalation;
  if (level != 2) {
    for (auto seg : segments) {
      if (auto h = escalation_rules(seg)) escalation.push_back(std::move(*h));
    }
    if (roots && cwd) {
      std::string c(trim_ws(*cwd));
      if (!c.empty() && c[0] == '/') {
        bool within = false;
        for (const auto& r : roots->roots) within = within || path_within(c, r);
        if (!within && !cwd_names_workspace(roots->workspace, c)) {
          auto h = risk_hit("cwdOutsideWorkspace", "Working directory is outside the workspace: " + c);
          h.params["path"] = c;
          escalation.push_back(std::move(h));
        }
      }
    }
    for (auto& p : outside_writes(text, roots, cwd)) {
      auto h = risk_hit("writeOutsideWorkspace", "Writes to a path outside the workspace: " + p);
      h.params["path"] = p;
      escalation.push_back(std::move(h));
    }
  }
  for (auto& h : environment_hits(env, roots)) escalation.push_back(std::move(h));
  if (!escalation.empty()) {
    return make(RiskLevel::Escalated, "escalatesSandbox", "This command needs to leave the workspace sandbox",
                std::move(escalation));
  }

  // Write or read.
  bool writes = text.find('>') != std::string_view::npos || text.find(" tee ") != std::string_view::npos ||
                text.substr(0, 4) == "tee " || text.find("sed -i") != std::string_view::npos;
  if (!writes) {
    for (auto seg : segments) writes = writes || !read_only_command_list(seg);
  }
  if (!writes) return make(RiskLevel::Read, "readOnly", "Read-only command", {});
  if (level == 0) {
    return make(RiskLevel::Escalated, "writeInReadOnlySandbox",
                "This workspace's sandbox is read-only and this command writes",
                {risk_hit("readOnlySandboxWrite", "Write operation under a read-only sandbox")});
  }
  if (level == 2) {
    return make(RiskLevel::Write, "writeWithoutSandbox", "Write operation; this workspace runs without a sandbox (full access)",
                {});
  }
  // No kernel sandbox exists here, so the reason must not claim that one
  // confines the write.
  return make(RiskLevel::Write, "writeInsideWorkspaceUnconfined",
              "Write operation inside the workspace; no sandbox confines where it writes", {});
}

json::object assessment_json(const ShellAssessment& a) {
  json::object o;
  o["risk"] = std::string(risk_level_name(a.risk));
  o["reason"] = a.reason;
  o["reasonCode"] = a.reason_code;
  json::array hits, codes;
  for (const auto& h : a.hits) {
    hits.emplace_back(h.message);
    json::object c;
    c["code"] = h.code;
    json::object params;
    for (const auto& [k, v] : h.params) params[k] = v;
    c["params"] = std::move(params);
    codes.emplace_back(std::move(c));
  }
  o["hits"] = std::move(hits);
  o["hitCodes"] = std::move(codes);
  o["requiresApproval"] = a.requires_approval();
  o["sandboxEnforced"] = false;
  return o;
}

std::string policy_refusal(const ShellAssessment& a) {
  std::string reasons;
  for (const auto& h : a.hits) {
    if (!reasons.empty()) reasons += "; ";
    reasons += h.message;
  }
  if (a.hits.empty()) reasons = a.reason;
  std::string_view label = "read-only";
  switch (a.risk) {
    case RiskLevel::Read: label = "read-only"; break;
    case RiskLevel::Write: label = "writes inside the workspace"; break;
    case RiskLevel::Escalated: label = "leaves the sandbox"; break;
    case RiskLevel::Critical: label = "critical"; break;
  }
  return qv::core::coded_error(CommandErrorCode::APPROVAL_REQUIRED,
                               "Approval required (" + std::string(label) + "): " + reasons +
                                   ". The command has not run. Do not rewrite it and retry; wait for the decision or "
                                   "choose an approach that stays inside the workspace.");
}

}  // namespace qv::shell
