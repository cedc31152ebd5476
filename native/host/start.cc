#include "host/start.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/app_host.h"
#include "core/dialogs.h"
#include "core/data_dirs.h"
#include "core/panic_report.h"
#include "core/path_warmup.h"
#include "core/secret_store.h"
#include "core/service_config.h"
#include "core/shutdown.h"
#include "host/asset_table.h"
#include "host/csp.h"
#include "host/gtk_file_dialogs.h"
#include "host/ipc_trust.h"
#include "host/launch_background.h"
#include "host/main_thread.h"
#include "host/shell_state.h"
#include "host/single_instance.h"
#include "platform/libsecret_store.h"

namespace qv::host {
namespace {

// A second launch: its links become deep-link events, and the window shows.
void on_second_launch(std::vector<std::string> args) {
  run_on_main([args = std::move(args)] {
    core::json::array links;
    for (const auto& a : args) {
      if (is_deep_link(a)) links.emplace_back(a);
    }
    if (!links.empty()) on_deep_link_urls(core::to_json(links));
    show_main_window();
  });
}

// The setup hook: runs once on the main loop after the window exists.
core::Status setup_app(ShellState& s) {
  // 1. Logs folder and panic log.
  if (auto home = core::app_home_dir()) {
    if (core::ensure_private_dir(*home)) (void)core::ensure_private_dir(*home / "logs");
    core::set_panic_log_path(*home / "logs" / "panic.log");
  }
  // 2. The host handle for code without a call.
  core::install_app_host(s.app);
  // 3. Long-lived services of other subsystems.
  for (auto& service : s.hooks.services) {
    if (service) service();
  }
  // 4. PATH warm-up.
  std::thread(core::warm_path_env).detach();
  // 5. Credential store.
  core::install_secret_store(std::make_shared<platform::LibsecretStore>());
  // 6. Deep links: the scheme is registered for this user.
  register_url_scheme();
  // 7. Main-window geometry.
  if (s.window) restore_main_window_geometry(GTK_WINDOW(s.window));
  // 8. Launch background: the page's last colour, so the window never
  // flashes the theme's default before the page paints.
  if (s.window) {
    if (auto rgb = read_launch_background()) apply_background_color(s.window, s.view, *rgb);
  }
  // 9. Tray.
  if (s.hooks.tray.build_tray) {
    if (auto st = s.hooks.tray.build_tray(); !st) return st;
  }
  // 10. A start at login stays in the tray, but only when there is a tray to
  // bring the window back from.
  if (s.args.autostart && s.window && has_tray_host()) gtk_widget_hide(s.window);
  return core::ok_status();
}

}  // namespace

int run_desktop(int argc, char** argv, core::CommandBodies& bodies, DesktopHooks hooks) {
  ShellState& s = shell();
  std::vector<std::string> raw(argv + 1, argv + argc);
  auto parsed = parse_launch_args(raw);
  if (!parsed) {
    std::fprintf(stderr, "quorvik: %s\n", parsed.error().c_str());
    return 2;
  }
  s.args = std::move(parsed).value();
  s.hooks = std::move(hooks);
  if (s.args.service_origin) {
    if (auto st = core::override_service_origin(*s.args.service_origin); !st) {
      std::fprintf(stderr, "quorvik: %s\n", st.error().c_str());
      return 2;
    }
  }

  // 1. Single instance: a second launch forwards its arguments and leaves.
  std::unique_ptr<SingleInstance> instance;
  if (auto path = instance_socket_path()) {
    auto got = SingleInstance::acquire(*path, s.args.all, on_second_launch);
    if (got && (*got)->forwarded()) return 0;
    if (got) instance = std::move(got).value();
    else std::fprintf(stderr, "[quorvik] single instance: %s\n", got.error().c_str());
  }

  // Positions need X11; Wayland would ignore them.
  setenv("GDK_BACKEND", "x11", 0);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "quorvik: cannot open the display\n");
    return 1;
  }
  mark_main_thread();

  core::Runtime rt;
  core::Runtime::set_current(&rt);
  s.rt = &rt;
  s.app = std::make_shared<core::CallbackAppHost>(
      [](std::string_view name, const core::json::value& payload) { deliver_event(name, payload); });
  register_window_plugins(bodies);
  register_launch_background_command(bodies, [](Rgb rgb) {
    run_on_main([rgb] { apply_background_color(shell().window, shell().view, rgb); });
  });
  core::install_file_dialogs(make_gtk_file_dialogs());
  s.dispatcher = std::make_unique<core::CommandDispatcher>(bodies, rt);

  // The compiled-in configuration: policy and embedded page.
  s.invoke_key = new_invoke_key();
  s.policy = served_policy(content_security_policy(core::service_config()), AssetTable::embedded().script_hashes());
  if (AssetTable::embedded().empty()) std::fprintf(stderr, "[quorvik] this build embeds no web page\n");

  create_main_window(s);
  if (auto st = setup_app(s); !st) {
    std::fprintf(stderr, "[quorvik] setup failed: %s\n", st.error().c_str());
    return 101;
  }
  webkit_web_view_load_uri(s.view, (std::string(kAppOrigin) + "/").c_str());
  if (!(s.args.autostart && has_tray_host())) gtk_widget_show_all(s.window);
  gtk_main();

  const int code = s.exit_code;
  // The page has acknowledged the quit (or its time ran out): end what the
  // app started before leaving.
  core::run_shutdown();
  std::fflush(nullptr);
  instance.reset();
  // Pool threads may still hold work; leave without running static
  // destructors underneath them.
  std::_Exit(code);
}

}  // namespace qv::host
