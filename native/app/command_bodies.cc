#include "app/command_bodies.h"

#include <unistd.h>

#include "core/clock.h"
#include "browser/browser_commands.h"
#include "core/core_commands.h"
#include "gui/gui_commands.h"
#include "gui/x11_apps.h"
#include "core/secret_store_commands.h"
#include "desktop/desktop_commands.h"
#include "hooks/hook_exec.h"
#include "hooks/hook_file_commands.h"
#include "migrate/migrate_commands.h"
#include "lsp/lsp_commands.h"
#include "mcp/mcp_commands.h"
#include "model/model_commands.h"
#include "platform/libsecret_store.h"
#include "platform/remote_accessibility.h"
#include "platform/x11_display.h"
#include "plugins/http_fetch.h"
#include "plugins/permissions.h"
#include "plugins/sql_commands.h"
#include "plugins/store_documents.h"
#include "plugins/updater_commands.h"
#include "preview/preview_commands.h"
#include "shell/shell_commands.h"
#include "skills/skill_folder_commands.h"
#include "workspace/file_commands.h"
#include "workspace/search_commands.h"
#include "web/web_commands.h"
#include "workbench/git_exec.h"
#include "workbench/open_commands.h"
#include "platform/opener.h"
#include "core/platform_info.h"
#include "platform/linux_probe.h"

namespace qv::app {

using qv::core::CommandCall;

void register_all_commands(qv::core::CommandBodies& bodies, const CommandOptions& options) {
  qv::core::register_core_commands(bodies);
  qv::core::install_secret_store(std::make_shared<qv::platform::LibsecretStore>());
  qv::core::register_secret_commands(bodies, qv::core::installed_secret_store());
  qv::model::register_model_commands(bodies);
  qv::browser::register_browser_commands(bodies);
  qv::plugins::register_sql_commands(bodies, qv::plugins::make_app_sql_registry());
  qv::skills::register_skill_folder_commands(bodies);
  qv::hooks::register_hook_file_commands(bodies);
  qv::hooks::register_hook_exec_command(bodies);
  qv::preview::register_preview_commands(bodies);
  qv::migrate::register_migrate_commands(bodies);
  qv::workspace::register_search_commands(bodies);
  qv::workspace::register_workspace_file_commands(bodies);
  qv::shell::register_shell_commands(bodies);
  qv::plugins::register_store_commands(bodies);
  qv::plugins::register_http_commands(bodies);
  if (options.updater_public_key) qv::plugins::register_updater_commands(bodies, *options.updater_public_key);
  else qv::plugins::register_updater_commands(bodies);
  qv::plugins::register_fs_scope_commands(bodies);
  qv::web::register_web_commands(bodies);
  {
    // Desktop automation: the accessibility layer and the display live as
    // long as the program; both connect on first use. The accessibility
    // client runs in a helper process, apart from the toolkit's bridge.
    static qv::platform::RemoteAccessibility atspi;
    static qv::platform::X11Display display;
    const auto self = static_cast<std::uint32_t>(::getpid());
    static qv::gui::DesktopAccessibility accessibility(atspi, display, self);
    qv::gui::register_gui_commands(
        bodies, {std::make_shared<qv::gui::GuiEnv>(accessibility, display, qv::core::system_clock(), self)});
  }
  qv::mcp::register_mcp_commands(bodies);
  qv::desktop::register_desktop_commands(bodies);
  qv::lsp::register_lsp_commands(bodies);
  qv::workbench::register_open_commands(bodies, qv::platform::desktop_opener());
  qv::workbench::register_git_commands(bodies);

  // Platform facts are looked up at every call: PATH, the display and the
  // session bus may change while the program runs.
  bodies.add("platform_capabilities", [](CommandCall call) {
    call.reply.resolve(qv::core::platform_capabilities_record(qv::platform::linux_probe().facts()));
  });
  bodies.add("diag_platform", [](CommandCall call) {
    call.reply.resolve(qv::core::diag_platform_record(qv::platform::linux_probe().os_facts()));
  });
}

}  // namespace qv::app
