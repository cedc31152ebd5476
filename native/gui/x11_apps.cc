#include "gui/x11_apps.h"

#include <algorithm>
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

bool owns_window(std::uint32_t pid, const std::vector<platform::ClientWindow>& windows) {
  return std::any_of(windows.begin(), windows.end(), [pid](const auto& w) { return w.pid == pid; });
}

}  // namespace

std::uint32_t DesktopAccessibility::owner_of(std::uint32_t pid,
                                             const std::vector<platform::ClientWindow>& windows) const {
  // Bounded: a pid reused while we walk must not make us loop.
  std::uint32_t q = pid;
  for (int depth = 0; depth < 64 && q > 1; ++depth) {
    if (owns_window(q, windows) || q == self_pid_) return q;
    auto parent = parent_of_(q);
    if (!parent) break;
    q = *parent;
  }
  return pid;
}

std::vector<AxApp> DesktopAccessibility::owned_apps(std::vector<AxApp> apps,
                                                    const std::vector<platform::ClientWindow>& windows) {
  std::vector<AxApp> out, strays;
  for (auto& a : apps) {
    // An application with windows is one in its own right, also when the
    // window manager does not know its pid (no _NET_WM_PID).
    if (!a.pid || a.top_levels > 0 || owns_window(*a.pid, windows)) {
      out.push_back(std::move(a));
      continue;
    }
    const std::uint32_t owner = owner_of(*a.pid, windows);
    if (owner != *a.pid) {
      a.pid = owner;
      a.root.pid = owner;
      strays.push_back(std::move(a));
    } else {
      out.push_back(std::move(a));
    }
  }
  // A windowless root stands for its owner only when the owner itself is
  // not on the bus (its tree then reaches the page some other way).
  for (auto& a : strays) {
    const bool listed = std::any_of(out.begin(), out.end(), [&](const AxApp& o) { return o.pid == a.pid; });
    if (!listed) out.push_back(std::move(a));
  }
  return out;
}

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

std::vector<AxApp> DesktopAccessibility::x11_only(const std::vector<AxApp>& accessible,
                                                  const std::vector<platform::ClientWindow>& windows) {
  std::set<std::uint32_t> owned;
  for (const auto& a : accessible) {
    if (a.pid) owned.insert(*a.pid);
  }
  std::vector<AxApp> out;
  if (windows.empty()) return out;
  const auto active = display_.active_window();
  std::set<std::uint32_t> seen;
  for (const auto& w : windows) {
    if (!w.pid || owned.count(*w.pid) || !seen.insert(*w.pid).second) continue;
    AxApp app;
    app.name = !w.instance.empty() ? w.instance : process_name(*w.pid);
    app.pid = w.pid;
    app.root.role = AxRole::Application;
    app.root.name = app.name;
    app.root.pid = w.pid;
    app.root.attributes["x11_window"] = "0";
    app.root.handle = std::make_shared<X11Node>(X11Node{*w.pid, 0});
    for (const auto& other : windows) app.focused = app.focused || (other.pid == w.pid && active == other.id);
    out.push_back(std::move(app));
  }
  return out;
}

core::Result<std::vector<AxApp>> DesktopAccessibility::running_apps() {
  auto apps = inner_.running_apps();
  if (!apps) return apps;
  auto listed = display_.client_windows();
  const std::vector<platform::ClientWindow> windows = listed ? std::move(*listed) : std::vector<platform::ClientWindow>{};
  auto out = owned_apps(std::move(*apps), windows);
  for (auto& a : x11_only(out, windows)) out.push_back(std::move(a));
  return out;
}

core::Result<AxApp> DesktopAccessibility::app_by_pid(std::uint32_t pid) {
  auto apps = running_apps();
  if (!apps) return core::err(apps.error());
  for (auto& a : *apps) {
    if (a.pid == pid) return std::move(a);
  }
  return core::err("no application with process id " + std::to_string(pid) + " is on the accessibility bus");
}

core::Result<std::vector<AxElement>> DesktopAccessibility::element_children(const AxElement& element) {
  const X11Node* n = x11_node(element);
  if (n) {
    if (n->window != 0) return std::vector<AxElement>{};
    return windows_of(n->pid);
  }
  auto kids = inner_.element_children(element);
  // Children belong to the application they were reached from, whichever
  // process serves them.
  if (kids && element.pid) {
    for (auto& k : *kids) k.pid = element.pid;
  }
  return kids;
}

core::Result<AxElement> DesktopAccessibility::reread(const AxElement& element) {
  const X11Node* n = x11_node(element);
  if (!n) {
    auto e = inner_.reread(element);
    if (e && element.pid) e->pid = element.pid;
    return e;
  }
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
