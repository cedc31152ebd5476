#include "gui/x11_apps.h"

#include <fstream>
#include <set>

namespace qv::gui {
namespace {

using platform::AxApp;
using platform::AxElement;
using platform::AxRole;

// What the synthetic elements stand for.
struct X11Node {
  std::uint32_t pid = 0;
  std::uint32_t window = 0;  // 0: the application
};

const X11Node* x11_node(const AxElement& e) {
  // Synthetic elements carry this marker next to their handle.
  if (e.attributes.find("x11_window") == e.attributes.end()) return nullptr;
  return static_cast<const X11Node*>(e.handle.get());
}

std::string process_name(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

std::vector<AxElement> DesktopAccessibility::windows_of(std::uint32_t pid) {
  std::vector<AxElement> out;
  auto windows = display_.client_windows();
  if (!windows) return out;
  const auto active = display_.active_window();
  for (const auto& w : *windows) {
    if (w.pid != pid) continue;
    AxElement e;
    e.role = AxRole::Window;
    if (!w.title.empty()) e.name = w.title;
    e.pid = pid;
    e.bounds = w.rect;
    e.states.visible = w.viewable;
    e.states.active = active == w.id;
    e.states.focusable = true;
    e.attributes["x11_window"] = std::to_string(w.id);
    e.handle = std::make_shared<X11Node>(X11Node{pid, w.id});
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<AxApp> DesktopAccessibility::x11_only(const std::vector<AxApp>& accessible) {
  std::set<std::uint32_t> owned;
  for (const auto& a : accessible) {
    if (a.pid) owned.insert(*a.pid);
  }
  std::vector<AxApp> out;
  auto windows = display_.client_windows();
  if (!windows) return out;
  const auto active = display_.active_window();
  std::set<std::uint32_t> seen;
  for (const auto& w : *windows) {
    if (!w.pid || owned.count(*w.pid) || !seen.insert(*w.pid).second) continue;
    AxApp app;
    app.name = !w.instance.empty() ? w.instance : process_name(*w.pid);
    app.pid = w.pid;
    app.root.role = AxRole::Application;
    app.root.name = app.name;
    app.root.pid = w.pid;
    app.root.attributes["x11_window"] = "0";
    app.root.handle = std::make_shared<X11Node>(X11Node{*w.pid, 0});
    for (const auto& other : *windows) app.focused = app.focused || (other.pid == w.pid && active == other.id);
    out.push_back(std::move(app));
  }
  return out;
}

core::Result<std::vector<AxApp>> DesktopAccessibility::running_apps() {
  auto apps = inner_.running_apps();
  if (!apps) return apps;
  for (auto& a : x11_only(*apps)) apps->push_back(std::move(a));
  return apps;
}

core::Result<AxApp> DesktopAccessibility::app_by_pid(std::uint32_t pid) {
  auto app = inner_.app_by_pid(pid);
  if (app) return app;
  auto all = inner_.running_apps();
  for (auto& a : x11_only(all ? *all : std::vector<AxApp>{})) {
    if (a.pid == pid) return std::move(a);
  }
  return app;
}

core::Result<std::vector<AxElement>> DesktopAccessibility::element_children(const AxElement& element) {
  const X11Node* n = x11_node(element);
  if (!n) return inner_.element_children(element);
  if (n->window != 0) return std::vector<AxElement>{};
  return windows_of(n->pid);
}

core::Result<AxElement> DesktopAccessibility::reread(const AxElement& element) {
  const X11Node* n = x11_node(element);
  if (!n) return inner_.reread(element);
  for (auto& w : windows_of(n->pid)) {
    if (static_cast<const X11Node*>(w.handle.get())->window == n->window) return std::move(w);
  }
  return core::err("the window is gone");
}

core::Status DesktopAccessibility::act(const AxElement& element, platform::AxAction action, std::string_view value) {
  const X11Node* n = x11_node(element);
  if (!n) return inner_.act(element, action, value);
  if (action == platform::AxAction::Focus && n->window != 0) return display_.activate(n->window);
  return core::err("this application exposes no accessibility tree; act on it by pixels (screenshot, then click)");
}

}  // namespace qv::gui
