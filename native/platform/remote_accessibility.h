// The accessibility layer of the app: the libatspi client runs in a helper
// process of its own (platform/ax_helper.h), started on first use. The
// toolkit's accessibility bridge in the app and the client then share no
// libatspi state: the bridge keeps the app visible on the bus, and a fault
// in the client can end only the helper.
//
// One request runs at a time, bounded by a time limit; a helper that does
// not answer in time is ended. A helper that stopped is started again by the
// next request; the elements it had sent are gone with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/ax_wire.h"
#include "platform/gui_access.h"

namespace qv::platform {

struct RemoteAccessibilityOptions {
  // The helper's program and leading arguments; empty means this program
  // with the hidden sub-command.
  std::vector<std::string> command;
  // The longest one request may take. A single libatspi call gives up after
  // 1.5 s, but one listing makes many calls to a possibly slow application.
  std::chrono::milliseconds request_timeout{60000};
};

class RemoteAccessibility final : public Accessibility {
 public:
  explicit RemoteAccessibility(RemoteAccessibilityOptions options = {});
  // Ends the helper.
  ~RemoteAccessibility() override;

  void begin_command() override;
  core::Result<std::vector<AxApp>> running_apps() override;
  core::Result<AxApp> app_by_pid(std::uint32_t pid) override;
  core::Result<AxApp> focused_app() override;
  core::Result<std::vector<AxElement>> element_children(const AxElement& element) override;
  core::Result<AxElement> reread(const AxElement& element) override;
  core::Status act(const AxElement& element, AxAction action, std::string_view value) override;
  std::optional<bool> enabled() override;
  core::Status set_enabled(bool on) override;

  // The running helper's process id; none before the first request and
  // after the helper stopped.
  std::optional<pid_t> helper_pid();

  class Session;

 private:
  core::Result<core::json::value> call(ax_wire::Request request);
  // The helper's number for the element's object; an error when the element
  // has none or came from a helper that has since stopped.
  core::Result<ax_wire::HandleId> element_id(const AxElement& element);
  core::Result<core::json::value> call_locked(ax_wire::Request request);

  const RemoteAccessibilityOptions options_;
  std::mutex mu_;  // one request at a time
  std::shared_ptr<Session> session_;
};

}  // namespace qv::platform
