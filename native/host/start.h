// The desktop application: window, web view, schemes, command channel,
// window-bound plugins and the start-up sequence.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/command_router.h"
#include "core/result.h"

namespace qv::host {

// The tray belongs to the desktop-integration work; the shell only asks it.
struct TrayHooks {
  // True while a tray host shows our icon: closing the window then hides it.
  std::function<bool()> has_tray_host;
  // Builds the tray during set-up; an error ends the start.
  std::function<core::Status()> build_tray;
};

// One answer of the preview scheme.
struct SchemeResponse {
  int status = 200;
  std::string mime = "text/html";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// What became of a web view's web process, as the view reports it.
enum class WebProcessEvent { Crashed, MemoryLimit, EndedByUs, Unresponsive };

// What the crash guard may ask of a view.
struct ViewActions {
  std::function<void()> terminate_web_process;
  std::function<void(std::chrono::milliseconds delay)> reload;
};

struct DesktopHooks {
  TrayHooks tray;
  // Makes the crash guard of the view labelled `label`; the view hands it
  // every event of its web process. Without it a crashed page only reloads.
  std::function<std::function<void(WebProcessEvent)>(const std::string& label, ViewActions actions)> crash_guard;
  // A start with "--autostart" and no tray host: asked (with the time in
  // ms since the start) until it stops answering "wait"; true shows the
  // window, false keeps it hidden for good.
  std::function<std::optional<bool>(std::uint64_t waited_ms)> login_wait;
  // Long-lived services started by the setup hook after the host handle is
  // installed (the browser Connector's listener, say), in this order.
  std::vector<std::function<void()>> services;
  // A page of the view labelled `label` starts loading: streams it opened
  // belong to the page being left.
  std::function<void(const std::string& label)> page_load_started;
  // Serves "quorvikpreview://..." requests (the full URI); one answer each,
  // on the main loop. Without it the scheme answers 404.
  std::function<SchemeResponse(const std::string& uri)> preview_request;
};

// Runs the application until it quits; returns the exit code. `bodies` holds
// the program's commands and the window-free plugins; the shell adds its own.
int run_desktop(int argc, char** argv, core::CommandBodies& bodies, DesktopHooks hooks = {});

// Starts the quit handshake from any thread: "app-will-quit", then the exit
// on the page's acknowledgement or after 3 s, never before 300 ms.
void request_quit(int code);

}  // namespace qv::host
