// The live accessibility layer over libatspi. libatspi is not thread-safe:
// one thread of its own ("qv-atspi") makes every call, with its own GLib
// main context. It runs in the accessibility helper process
// (platform/ax_helper.h), never in the app: there GTK's bridge uses the same
// libatspi connection from the main loop, and the two would dispatch it at
// once.
#pragma once

#include <memory>

#include "platform/gui_access.h"

namespace qv::platform {

class AtspiAccessibility final : public Accessibility {
 public:
  AtspiAccessibility();
  ~AtspiAccessibility() override;

  void begin_command() override;
  core::Result<std::vector<AxApp>> running_apps() override;
  core::Result<AxApp> app_by_pid(std::uint32_t pid) override;
  core::Result<AxApp> focused_app() override;
  core::Result<std::vector<AxElement>> element_children(const AxElement& element) override;
  core::Result<AxElement> reread(const AxElement& element) override;
  core::Status act(const AxElement& element, AxAction action, std::string_view value) override;
  std::optional<bool> enabled() override;
  core::Status set_enabled(bool on) override;

  class Worker;

 private:
  std::shared_ptr<Worker> worker_;
};

}  // namespace qv::platform
