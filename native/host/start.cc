#include "host/start.h"

#include <sys/stat.h>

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
#include "host/main_thread.h"
#include "host/painting.h"
#include "host/setup_hook.h"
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
void setup_app(ShellState& s) {
  SetupSteps steps;
  steps.install_host = [&s] { core::install_app_host(s.app); };
  steps.services = s.hooks.services;
  steps.desktop = [&s] {
    // 4. PATH warm-up.
    std::thread(core::warm_path_env).detach();
    // 5. Credential store.
    core::install_secret_store(std::make_shared<platform::LibsecretStore>());
    // 6. Deep links: the scheme is registered for this user.
    register_url_scheme();
    // 7. Main-window geometry.
    if (s.window) restore_main_window_geometry(GTK_WINDOW(s.window));
  };
  // 8, 9. Launch background and tray, from the app's tray hook (the launch
  // background is painted there first, so the window never flashes the
  // theme's default before the page paints).
  steps.build_tray = s.hooks.tray.build_tray;
  run_setup_hook(steps);
}

// A start at login stays in the tray. Without a tray host yet it waits
// hidden for one; when none comes in time the window shows, so the program
// is never running out of reach.
gboolean login_wait_tick(gpointer start_us) {
  ShellState& s = shell();
  const auto waited_ms = static_cast<std::uint64_t>((g_get_monotonic_time() - *static_cast<gint64*>(start_us)) / 1000);
  std::optional<bool> show = s.hooks.login_wait ? s.hooks.login_wait(waited_ms) : std::optional<bool>(true);
  if (has_tray_host()) show = false;
  if (!show) return G_SOURCE_CONTINUE;
  if (*show && s.window) gtk_widget_show_all(s.window);
  delete static_cast<gint64*>(start_us);
  return G_SOURCE_REMOVE;
}

void show_or_wait_for_tray(ShellState& s) {
  if (!s.args.autostart) return gtk_widget_show_all(s.window);
  if (has_tray_host()) return;
  g_timeout_add(250, login_wait_tick, new gint64(g_get_monotonic_time()));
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
  // Before the web view exists: its web process reads the painting switch at start.
  choose_painting();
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
  core::install_file_dialogs(make_gtk_file_dialogs());
  s.dispatcher = std::make_unique<core::CommandDispatcher>(bodies, rt);

  // The compiled-in configuration: policy and embedded page.
  s.invoke_key = new_invoke_key();
  s.policy = served_policy(content_security_policy(core::service_config()), AssetTable::embedded().script_hashes());
  if (AssetTable::embedded().empty()) std::fprintf(stderr, "[quorvik] this build embeds no web page\n");

  // The web engine's own processes start with the umask of the moment they
  // are spawned (with the view, and with its first load) and create the web
  // view's website data and cache with it: private from the very first
  // start. Everything else keeps the user's umask.
  mode_t user_umask = ::umask(077);
  create_main_window(s);
  ::umask(user_umask);
  install_gtk_window_ops();
  // A failed setup ends the program with a panic, recorded by the main wrapper.
  setup_app(s);
  user_umask = ::umask(077);
  webkit_web_view_load_uri(s.view, (std::string(kAppOrigin) + "/").c_str());
  ::umask(user_umask);
  show_or_wait_for_tray(s);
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

void request_quit(int code) {
  run_on_main([code] { begin_quit(code); });
}

}  // namespace qv::host
