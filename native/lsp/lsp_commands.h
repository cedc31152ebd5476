// The language-server commands: lsp_servers, lsp_query, lsp_diagnostics
// and lsp_install, and the "lsp-server-status" event.
#pragma once

#include "core/command_router.h"
#include "lsp/lsp_server.h"

namespace qv::lsp {

inline constexpr std::string_view kLspStatusEvent = "lsp-server-status";

struct LspCommandOptions {
  // The service the commands share; the process-wide one (system clock,
  // events to the installed app host, servers ended at quit) when none.
  LspService* service = nullptr;
};

LspService& global_lsp_service();

void register_lsp_commands(core::CommandBodies& bodies, LspCommandOptions options = {});

// The rows of the settings page for one workspace.
json::array lsp_servers(LspService& service, const std::string& workspace, const LspTrust& trust);

}  // namespace qv::lsp
