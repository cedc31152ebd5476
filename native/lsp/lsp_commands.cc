#include "lsp/lsp_commands.h"

#include <algorithm>

#include "core/app_host.h"
#include "core/args.h"
#include "core/fs.h"
#include "core/runtime.h"
#include "core/shutdown.h"
#include "lsp/lsp_diagnostics.h"
#include "lsp/lsp_install.h"
#include "lsp/lsp_query.h"

namespace qv::lsp {

using core::CommandCall;
using core::Result;

namespace {

bool root_matches(const std::string& key, const std::string& name, const std::string& workspace) {
  const std::string prefix = name + "@";
  if (key.rfind(prefix, 0) != 0) return false;
  if (workspace.empty()) return true;
  return core::path_inside(key.substr(prefix.size()), workspace);
}

}  // namespace

LspService& global_lsp_service() {
  // Lives for the process: readers and watchers may outlast any command.
  static LspService* service = new LspService(
      core::system_clock(), [](const std::string& name, const std::string& root, const std::string& status,
                               const std::optional<std::string>& detail) {
        auto host = core::installed_app_host();
        if (!host) return;
        json::object payload;
        payload["name"] = name;
        payload["workspace"] = root;
        payload["status"] = status;
        payload["detail"] = detail ? json::value(*detail) : json::value(nullptr);
        host->emit(kLspStatusEvent, std::move(payload));
      });
  return *service;
}

json::array lsp_servers(LspService& service, const std::string& workspace, const LspTrust& trust) {
  json::array rows;
  service.inspect([&](const std::vector<LspService::Instance>& instances,
                      const std::map<std::string, std::string>& last_errors) {
    for (const auto& [name, e] : build_lsp_server_table(workspace, trust)) {
      bool running = false, crashed = false;
      std::uint32_t restarts = 0;
      for (const auto& i : instances) {
        if (!root_matches(i.key, name, workspace)) continue;
        (i.exited ? crashed : running) = true;
        restarts = std::max(restarts, i.restarts);
      }
      json::array extensions;
      for (const auto& [ext, id] : e.extensions) extensions.emplace_back(ext);  // std::map: byte order
      const bool available = command_available(e.command);
      json::value hint = nullptr;
      if (!available) {
        if (auto installer = lsp_install_hint(name)) {
          auto args = expand_lsp_install_args(installer->args).value_or(installer->args);
          std::string line = installer->program;
          for (const auto& a : args) line += " " + a;
          hint = line;
        }
      }
      json::value last_error = nullptr;
      for (const auto& [key, text] : last_errors) {
        if (root_matches(key, name, workspace)) {
          last_error = text;
          break;
        }
      }
      const bool waiting = e.needs_approval && !e.approved;
      json::object row;
      row["name"] = name;
      row["command"] = e.command;
      row["available"] = available;
      row["extensions"] = std::move(extensions);
      row["source"] = e.source;
      row["status"] = waiting ? "needs_approval" : running ? "running" : crashed ? "crashed" : "idle";
      row["restarts"] = restarts;
      row["lastError"] = std::move(last_error);
      row["installHint"] = std::move(hint);
      row["fingerprint"] = e.needs_approval ? json::value(e.fingerprint) : json::value(nullptr);
      rows.push_back(std::move(row));
    }
  });
  return rows;  // the table is a std::map: already by name
}

namespace {

struct ServersArgs {
  std::string workspace;
  std::vector<std::string> trusted;
};

struct DiagnosticsArgs {
  std::string workspace;
  std::string file_path;
  std::vector<std::string> trusted;
};

struct QueryArgs {
  std::string workspace;
  std::string file_path;
  std::string operation;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> character;
  std::optional<std::string> query;
  std::vector<std::string> trusted;
};

LspTrust trust_of(const std::vector<std::string>& list) { return {list.begin(), list.end()}; }

}  // namespace

void register_lsp_commands(core::CommandBodies& bodies, LspCommandOptions options) {
  LspService* service = options.service;
  if (!service) {
    service = &global_lsp_service();
    core::ShutdownSteps::global().add("language servers", [service] { service->stop_all(); });
  }
  bodies.add("lsp_servers", [service](CommandCall call) {
    auto a = core::read_args<ServersArgs>(call, {core::arg_field("workspace", &ServersArgs::workspace),
                                                 core::arg_field_or_default("trusted", &ServersArgs::trusted)});
    if (!a) return call.reply.reject(std::move(a).error());
    core::answer_on_blocking_pool(std::move(call), [service, a = std::move(*a)]() -> Result<json::value> {
      return json::value(lsp_servers(*service, a.workspace, trust_of(a.trusted)));
    });
  });
  bodies.add("lsp_diagnostics", [service](CommandCall call) {
    auto a = core::read_args<DiagnosticsArgs>(
        call, {core::arg_field("workspace", &DiagnosticsArgs::workspace),
               core::arg_field("filePath", &DiagnosticsArgs::file_path),
               core::arg_field_or_default("trusted", &DiagnosticsArgs::trusted)});
    if (!a) return call.reply.reject(std::move(a).error());
    core::answer_on_blocking_pool(std::move(call), [service, a = std::move(*a)]() -> Result<json::value> {
      auto r = lsp_diagnostics(*service, a.workspace, a.file_path, trust_of(a.trusted));
      if (!r) return core::err(std::move(r).error());
      return json::value(std::move(*r));
    });
  });
  bodies.add("lsp_query", [service](CommandCall call) {
    auto a = core::read_args<QueryArgs>(
        call, {core::arg_field("workspace", &QueryArgs::workspace), core::arg_field("filePath", &QueryArgs::file_path),
               core::arg_field("operation", &QueryArgs::operation), core::arg_field("line", &QueryArgs::line),
               core::arg_field("character", &QueryArgs::character), core::arg_field("query", &QueryArgs::query),
               core::arg_field_or_default("trusted", &QueryArgs::trusted)});
    if (!a) return call.reply.reject(std::move(a).error());
    core::answer_on_blocking_pool(std::move(call), [service, a = std::move(*a)]() -> Result<json::value> {
      const LspQueryArgs q{a.workspace, a.file_path, a.operation, a.line, a.character, a.query};
      auto r = run_lsp_query(*service, q, trust_of(a.trusted));
      if (!r) return core::err(std::move(r).error());
      return json::value(std::move(*r));
    });
  });
  bodies.add("lsp_install", [service](CommandCall call) {
    auto name = core::arg_string(call, "name");
    if (!name) return call.reply.reject(std::move(name).error());
    core::answer_on_blocking_pool(std::move(call), [service, n = std::move(*name)]() -> Result<json::value> {
      auto r = lsp_install(n, service->clock());
      if (!r) return core::err(std::move(r).error());
      return json::value(std::move(*r));
    });
  });
}

}  // namespace qv::lsp
