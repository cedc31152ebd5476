// Event delivery to the page and the quit handshake.
#include <cstdio>
#include <filesystem>

#include "core/json.h"
#include "core/utf8.h"
#include "host/ipc_trust.h"
#include "host/main_thread.h"
#include "host/shell_state.h"
#include "pageext/page_events_names.h"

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

// The module's folder beside the running executable, or empty when the module is not there.
std::string page_events_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  auto folder = exe.parent_path() / pageext::kFolder;
  if (!std::filesystem::is_regular_file(folder / pageext::kModuleFile, ec)) return {};
  return folder.string();
}

void evaluate_event(ShellState& s, const std::string& json) {
  std::string script = "window.__QUORVIK_INTERNALS__ && window.__QUORVIK_INTERNALS__.deliver(" + json + ");";
  webkit_web_view_evaluate_javascript(s.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void message_event(ShellState& s, const std::string& json) {
  // A message's string must be UTF-8; a payload carrying other bytes has them replaced by
  // U+FFFD rather than the event being refused.
  GVariant* text = core::utf8_valid(json) ? g_variant_new_string(json.c_str())
                                          : g_variant_new_string(core::utf8_sanitize(json).c_str());
  // No reply is asked for: the message's string needs no script engine in this process.
  webkit_web_view_send_message_to_page(s.view, webkit_user_message_new(pageext::kEventMessage, text), nullptr, nullptr,
                                       nullptr);
}

void send_event(ShellState& s, const EventRoute::Send& send) {
  if (send.way == EventRoute::Way::Message)
    message_event(s, send.json);
  else
    evaluate_event(s, send.json);
}

gboolean on_page_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  ShellState& s = shell();
  if (view != s.view || std::string_view(webkit_user_message_get_name(message)) != pageext::kReadyMessage)
    return FALSE;
  for (const auto& send : s.events.module_ready()) send_event(s, send);
  return TRUE;
}

void on_page_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  ShellState& s = shell();
  // The module speaks when the web process makes the page, before any document commits.
  if (view != s.view || event != WEBKIT_LOAD_COMMITTED || !s.events.waiting()) return;
  std::fprintf(stderr, "[quorvik] the web process did not load the event module; events are evaluated\n");
  for (const auto& send : s.events.document_committed()) send_event(s, send);
}

void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  if (view == shell().view) shell().events.web_process_ended();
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

void install_page_events_module(ShellState& s) {
  std::string folder = page_events_folder();
  if (folder.empty()) return;
  webkit_web_context_set_web_extensions_directory(s.context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      s.context, g_variant_new_string(std::string(kAppOrigin).c_str()));
  s.events.module_installed();
}

void watch_page_events(WebKitWebView* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_page_message), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_page_load), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_gone), nullptr);
}

void deliver_event(std::string_view name, const core::json::value& payload) {
  core::json::object envelope;
  envelope["event"] = name;
  envelope["payload"] = payload;
  run_on_main([json = core::to_json(envelope)]() mutable {
    ShellState& s = shell();
    // Only the app's own page receives events; the internals object exists
    // in its top frame only, which is where both ways deliver them.
    if (!s.view || !view_on_app_origin(s.view)) return;
    if (auto send = s.events.route(std::move(json))) send_event(s, *send);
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
