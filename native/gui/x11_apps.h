// Applications without an accessibility tree: X11 clients that no AT-SPI
// application owns (xterm, programs without the bridge) are listed too, one
// per process, with one childless window element per top-level window, so
// they can be found, pictured and driven by pixels.
#pragma once

#include "platform/gui_access.h"

namespace qv::gui {

class DesktopAccessibility final : public platform::Accessibility {
 public:
  DesktopAccessibility(platform::Accessibility& inner, platform::Display& display) : inner_(inner), display_(display) {}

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
  std::vector<platform::AxApp> x11_only(const std::vector<platform::AxApp>& accessible);
  std::vector<platform::AxElement> windows_of(std::uint32_t pid);
  platform::Accessibility& inner_;
  platform::Display& display_;
};

}  // namespace qv::gui
