#include "core/command_table.h"

#include <array>

namespace qv::core {
namespace {

constexpr auto S = CommandKind::Synchronous;
constexpr auto A = CommandKind::Asynchronous;
constexpr auto R = CommandKind::Router;

constexpr std::array<CommandInfo, 165> kCommands = {{
    // Core bridge, persistence and settings
    {"secret_set", S}, {"secret_get", S}, {"secret_delete", S}, {"sql_batch", A},
    {"platform_capabilities", R}, {"diag_platform", R}, {"get_app_urls", R},
    // Model access and service account
    {"net_proxy_status", S}, {"net_proxy_set_override", S}, {"model_fetch_cancel", S},
    {"gateway_sync", S}, {"gateway_key_set", S}, {"gateway_key_delete", S},
    {"gateway_key_status", S}, {"gateway_auth", S}, {"model_fetch_start", A},
    {"model_fetch_read", A}, {"collect_native_risk", R},
    // Agent runtime
    {"webpage_write_snapshot", S}, {"tool_output_write_snapshot", S}, {"native_cancel", S},
    // Workspace files, code search and baselines
    {"baseline_read_text", S}, {"baseline_purge", S}, {"baseline_usage", S},
    {"attachment_write_chunk", S}, {"workspace_pick_dir", A}, {"workspace_pick_dirs", A},
    {"attachment_pick_files", A}, {"attachment_put", A}, {"attachment_commit", A},
    {"workspace_write_bytes", A}, {"workspace_read_text", A}, {"workspace_edit_text", A},
    {"workspace_file_size", A}, {"workspace_read_bytes", A}, {"workspace_list_dir", A},
    {"workspace_media_kind", A}, {"workspace_read_media", A}, {"workspace_delete_file", A},
    {"workspace_grep", A}, {"workspace_glob", A}, {"workspace_file_index", A},
    {"workspace_read_lines", A}, {"baseline_capture", R}, {"baseline_restore", R},
    // Shell execution, sandbox and terminals
    {"process_snapshot", S}, {"shell_policy", S}, {"shell_cancel", S}, {"shell_task_output", S},
    {"shell_task_list", S}, {"shell_task_kill", S}, {"shell_task_forget", S}, {"pty_attach", S},
    {"pty_read", S}, {"pty_write", S}, {"pty_resize", S}, {"pty_open_user_shell", S},
    {"machine_info", A}, {"run_shell", A}, {"board_exec", A}, {"shell_task_spawn", A},
    // Desktop shell and navigation UI
    {"titlebar_set_codex_traffic_lights", S}, {"launch_background_set", S}, {"tray_sync", S},
    {"tray_set_labels", S}, {"tray_show_window", S}, {"autostart_status", S},
    {"autostart_set", S}, {"notify_native_available", S}, {"badge_sync", S},
    {"request_attention", S}, {"crash_scene_take", A}, {"blackbox_put", A}, {"notify_show", A},
    {"notify_permission", A}, {"notify_request", A},
    // Conversation view and workbench
    {"workspace_default_path", S}, {"fs_browse_dirs", S}, {"reveal_path", S}, {"open_path", S},
    {"open_path_with", S}, {"editor_apps", S}, {"git_exec", A},
    // Web fetching and network probes
    {"web_fetch", A}, {"web_fetch_image", A}, {"web_fetch_bytes", A}, {"web_resolve_url", A},
    {"github_api_get", A}, {"web_fetch_pdf_text", A}, {"repo_download", A},
    {"local_network_probe", A}, {"web_render_dom", A},
    // Browser automation
    {"browser_status", A}, {"browser_open", A}, {"browser_attach", A}, {"browser_import_login", A},
    {"browser_install_extension", A}, {"browser_close", A}, {"browser_tabs", A},
    {"browser_new_tab", A}, {"browser_close_tab", A}, {"browser_navigate", A},
    {"browser_snapshot", A}, {"browser_act", A}, {"browser_point", A}, {"browser_key", A},
    {"browser_front", A}, {"browser_frame", A}, {"browser_scroll", A}, {"browser_eval", A},
    {"browser_text", A}, {"browser_screenshot", A}, {"browser_console", A}, {"browser_network", A},
    // Desktop GUI automation
    {"gui_probe", A}, {"gui_request_permission", A}, {"gui_installed_apps", A}, {"gui_apps", A},
    {"gui_activate", A}, {"gui_launch", A}, {"gui_snapshot", A}, {"gui_act", A},
    {"gui_screenshot", A}, {"gui_input", A}, {"gui_describe", A}, {"gui_wait_for", A},
    {"gui_thumb", A},
    // Language servers
    {"lsp_servers", A}, {"lsp_query", A}, {"lsp_diagnostics", A}, {"lsp_install", A},
    // MCP servers
    {"mcp_config_read", S}, {"mcp_config_write", S}, {"mcp_catalog", A}, {"mcp_call", A},
    {"mcp_logs", A}, {"mcp_restart", A},
    // Skills and boards
    {"skills_write_file", S}, {"skills_purge_trash", S}, {"skills_list_ids", S},
    {"skills_list_references", S}, {"skills_scan_dir", S}, {"skills_import_dir", S},
    {"skills_write_bytes", S}, {"skills_list_files", S}, {"skills_ensure_root", R},
    {"skills_read_file", R}, {"skills_remove_dir", R}, {"skills_trash_dir", R},
    {"board_trash_dir", R},
    // Hooks, scheduler and notifications
    {"hooks_read", R}, {"hooks_write", R}, {"hooks_append_line", R}, {"hook_exec", A},
    // Visual preview
    {"preview_put", S}, {"preview_drop", S}, {"preview_kit_bundle", S},
    // Import from other agent tools
    {"migrate_list_files", S}, {"migrate_read_file", S}, {"migrate_existing_dirs", S},
    {"migrate_probe", A}, {"migrate_cursor_sessions", A}, {"migrate_cursor_bundle", A},
    {"migrate_zcode_sessions", A}, {"migrate_zcode_bundle", A},
}};

constexpr std::size_t kMaxNameLength = 33;

// Commands grouped by name length, so a lookup compares only names of the
// same length and allocates nothing.
struct LengthIndex {
  std::array<std::array<std::uint8_t, 32>, kMaxNameLength + 1> slots{};
  std::array<std::uint8_t, kMaxNameLength + 1> counts{};
};

constexpr LengthIndex build_index() {
  LengthIndex idx{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    std::size_t len = kCommands[i].name.size();
    idx.slots[len][idx.counts[len]++] = static_cast<std::uint8_t>(i);
  }
  return idx;
}

constexpr LengthIndex kIndex = build_index();

using Arg = RouterArgSpec;
constexpr auto T = RouterArg::Text;
constexpr auto O = RouterArg::OptionalText;
constexpr auto U = RouterArg::Unsigned;

constexpr std::array<Arg, 4> kBaselineCapture = {{{"conversationId", T}, {"messageId", O}, {"path", T}, {"budgetBytes", U}}};
constexpr std::array<Arg, 2> kBaselineRestore = {{{"snapshot", T}, {"path", T}}};
constexpr std::array<Arg, 2> kSkillsReadFile = {{{"skillId", T}, {"filename", T}}};
constexpr std::array<Arg, 1> kSkillId = {{{"skillId", T}}};
constexpr std::array<Arg, 2> kBoardTrash = {{{"root", T}, {"id", T}}};
constexpr std::array<Arg, 2> kHooksRead = {{{"source", T}, {"workspaceRoot", O}}};
constexpr std::array<Arg, 3> kHooksWrite = {{{"source", T}, {"workspaceRoot", O}, {"content", T}}};
constexpr std::array<Arg, 2> kHooksAppend = {{{"path", T}, {"line", T}}};

}  // namespace

std::span<const CommandInfo> command_table() { return kCommands; }

const CommandInfo* find_command(std::string_view name) {
  if (name.size() > kMaxNameLength) return nullptr;
  const auto len = name.size();
  for (std::size_t i = 0; i < kIndex.counts[len]; ++i) {
    const CommandInfo& c = kCommands[kIndex.slots[len][i]];
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::span<const RouterArgSpec> router_arm_args(std::string_view name) {
  if (name == "baseline_capture") return kBaselineCapture;
  if (name == "baseline_restore") return kBaselineRestore;
  if (name == "skills_read_file") return kSkillsReadFile;
  if (name == "skills_remove_dir" || name == "skills_trash_dir") return kSkillId;
  if (name == "board_trash_dir") return kBoardTrash;
  if (name == "hooks_read") return kHooksRead;
  if (name == "hooks_write") return kHooksWrite;
  if (name == "hooks_append_line") return kHooksAppend;
  return {};
}

}  // namespace qv::core
