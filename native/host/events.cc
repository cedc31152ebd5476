// Event delivery to the page and the quit handshake.
#include <cstdio>

#include "core/json.h"
#include "host/ipc_trust.h"
#include "host/main_thread.h"
#include "host/shell_state.h"

namespace qv::host {
namespace {

constexpr std::int64_t kQuitFloorUs = 300 * 1000;
constexpr std::int64_t kQuitCeilingUs = 3000 * 1000;

bool view_on_app_origin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return false;
  std::string_view u(uri);
  return u.substr(0, kAppOrigin.size() + 1) == std::string(kAppOrigin) + "/";
}

gboolean quit_deadline(gpointer) {
  if (!shell().quit_acked) std::fprintf(stderr, "[quorvik] quit: the page did not acknowledge within 3 s\n");
  exit_now(shell().exit_code);
  return G_SOURCE_REMOVE;
}

}  // namespace

ShellState& shell() {
  static ShellState s;
  return s;
}

void deliver_event(std::string_view name, const core::json::value& payload) {
  core::json::object envelope;
  envelope["event"] = name;
  envelope["payload"] = payload;
  std::string script = "window.__QUORVIK_INTERNALS__ && window.__QUORVIK_INTERNALS__.deliver(" +
                       core::to_json(envelope) + ");";
  run_on_main([script = std::move(script)] {
    ShellState& s = shell();
    // Only the app's own page receives events; the internals object exists
    // in its top frame only, which is where evaluation runs.
    if (!s.view || !view_on_app_origin(s.view)) return;
    webkit_web_view_evaluate_javascript(s.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void begin_quit(int code) {
  ShellState& s = shell();
  if (s.quitting) return;
  s.quitting = true;
  s.exit_code = code;
  s.quit_started_us = g_get_monotonic_time();
  if (s.app) s.app->emit("app-will-quit", nullptr);
  g_timeout_add(static_cast<guint>(kQuitCeilingUs / 1000), quit_deadline, nullptr);
}

void acknowledge_quit() {
  run_on_main([] {
    ShellState& s = shell();
    if (!s.quitting || s.quit_acked) return;
    s.quit_acked = true;
    std::int64_t elapsed = g_get_monotonic_time() - s.quit_started_us;
    std::fprintf(stderr, "[quorvik] quit: acknowledged by the page\n");
    if (elapsed >= kQuitFloorUs) {
      exit_now(s.exit_code);
    } else {
      g_timeout_add(static_cast<guint>((kQuitFloorUs - elapsed) / 1000 + 1), quit_deadline, nullptr);
    }
  });
}

void exit_now(int code) {
  ShellState& s = shell();
  s.exit_code = code;
  if (s.window) save_main_window_state(GTK_WINDOW(s.window));
  if (gtk_main_level() > 0) gtk_main_quit();
}

bool has_tray_host() {
  const auto& f = shell().hooks.tray.has_tray_host;
  return f && f();
}

void show_main_window() {
  ShellState& s = shell();
  if (!s.window) return;
  gtk_widget_show(s.window);
  gtk_window_deiconify(GTK_WINDOW(s.window));
  gtk_window_present(GTK_WINDOW(s.window));
}

}  // namespace qv::host
