// The running shell's state, owned by the GTK main loop's thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_host.h"
#include "core/command_router.h"
#include "core/runtime.h"
#include "host/event_route.h"
#include "host/launch_args.h"
#include "host/start.h"

namespace qv::host {

struct ShellState {
  GtkWidget* window = nullptr;  // "main"
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  std::string invoke_key;
  std::string policy;  // as served with the page
  LaunchArgs args;
  DesktopHooks hooks;
  core::Runtime* rt = nullptr;
  std::unique_ptr<core::CommandDispatcher> dispatcher;
  std::shared_ptr<core::AppHost> app;
  // The crash guard of the main view, when the app gave one.
  std::function<void(WebProcessEvent)> crash_guard;
  guint unresponsive_timer = 0;
  // Which way events go to the page (evaluated scripts or the web process module).
  EventRoute events;
  // Quit handshake.
  bool quitting = false;
  std::int64_t quit_started_us = 0;
  bool quit_acked = false;
  int exit_code = 0;
};

ShellState& shell();

// Window and view (main thread).
void create_main_window(ShellState& s);
void register_schemes(ShellState& s);
// Reports files dropped on the view as "drag-drop" events.
void install_file_drop(GtkWidget* view);
// Sends one event to the page (any thread).
void deliver_event(std::string_view name, const core::json::value& payload);
// Points the web context at the event module beside the executable, when it is there;
// before the context starts its first web process.
void install_page_events_module(ShellState& s);
// Listens on the main view for the module's word that it takes the events.
void watch_page_events(WebKitWebView* view);
// Starts the quit handshake: "app-will-quit", then exit on the page's
// acknowledgement or after 3 s, never before 300 ms (main thread).
void begin_quit(int code);
void acknowledge_quit();
// Ends the main loop now with `code` (main thread).
void exit_now(int code);
bool has_tray_host();
void show_main_window();
// Installs the main window's operations for command bodies.
void install_gtk_window_ops();
// Sets the window's and then the view's background colour (main thread).
void apply_background_color(GtkWidget* window, WebKitWebView* view, std::array<std::uint8_t, 3> rgb);

// The window-bound plugin operations.
void register_window_plugins(core::CommandBodies& bodies);
// Part of set-up: placement of the main window from ".window-state.json".
void restore_main_window_geometry(GtkWindow* window);
void save_main_window_state(GtkWindow* window);
// Deep links: forwards each URL of a "deep-link://new-url" payload.
void on_deep_link_urls(std::string_view payload_text);
const std::vector<std::string>& start_urls();
// Registers the quorvik scheme with the desktop through a .desktop file.
void register_url_scheme();

}  // namespace qv::host
