// The desktop's applications as a user sees them: one per process that owns
// top-level windows.
//
// An AT-SPI object reports the process behind its bus connection, which is
// not always the application: a browser engine serves page elements from
// its web process, whose root may even be registered as an application of
// its own. Elements therefore carry the pid of the application they were
// reached from, and a registered root without windows of its own belongs to
// its nearest ancestor that owns a top-level window (`_NET_WM_PID`), else,
// when it descends from this process, to this process; it is not listed
// beside that application.
//
// X11 clients that no AT-SPI application owns (xterm, programs without the
// bridge) are listed too, one per process, with one childless window element
// per top-level window, so they can be found, pictured and driven by pixels.
#pragma once

#include "gui/process_tree.h"
#include "platform/gui_access.h"

namespace qv::gui {

class DesktopAccessibility final : public platform::Accessibility {
 public:
  DesktopAccessibility(platform::Accessibility& inner, platform::Display& display, std::uint32_t self_pid,
                       ParentOf parent_of = parent_pid)
      : inner_(inner), display_(display), self_pid_(self_pid), parent_of_(std::move(parent_of)) {}

  void begin_command() override { inner_.begin_command(); }
  core::Result<std::vector<platform::AxApp>> running_apps() override;
  core::Result<platform::AxApp> app_by_pid(std::uint32_t pid) override;
  core::Result<platform::AxApp> focused_app() override { return inner_.focused_app(); }
  core::Result<std::vector<platform::AxElement>> element_children(const platform::AxElement& element) override;
  core::Result<platform::AxElement> reread(const platform::AxElement& element) override;
  core::Status act(const platform::AxElement& element, platform::AxAction action, std::string_view value) override;
  std::optional<bool> enabled() override { return inner_.enabled(); }
  core::Status set_enabled(bool on) override { return inner_.set_enabled(on); }

 private:
  std::vector<platform::AxApp> x11_only(const std::vector<platform::AxApp>& accessible,
                                       const std::vector<platform::ClientWindow>& windows);
  std::vector<platform::AxElement> windows_of(std::uint32_t pid);
  // The accessibility applications with their owners' pids, one per owner.
  std::vector<platform::AxApp> owned_apps(std::vector<platform::AxApp> apps,
                                          const std::vector<platform::ClientWindow>& windows);
  std::uint32_t owner_of(std::uint32_t pid, const std::vector<platform::ClientWindow>& windows) const;

  platform::Accessibility& inner_;
  platform::Display& display_;
  const std::uint32_t self_pid_;
  const ParentOf parent_of_;
};

}  // namespace qv::gui
