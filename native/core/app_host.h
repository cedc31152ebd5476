// What long-running workers need of the running application: the per-user
// data folder and a way to send events to the page.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace qv::core {

// Event names are letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

class AppHost {
 public:
  virtual ~AppHost() = default;
  virtual Result<std::filesystem::path> app_home_dir() const;
  // Sends the event to every web view and native listener. A bad name or a
  // failed delivery loses only that one event.
  void emit(std::string_view event, json::value payload);

 protected:
  virtual void deliver(std::string_view event, const json::value& payload) = 0;
};

// An AppHost over a delivery function (the desktop shell and the test host
// each give their own).
class CallbackAppHost final : public AppHost {
 public:
  using Deliver = std::function<void(std::string_view, const json::value&)>;
  explicit CallbackAppHost(Deliver deliver) : deliver_(std::move(deliver)) {}

 protected:
  void deliver(std::string_view event, const json::value& payload) override;

 private:
  Deliver deliver_;
};

// The one process-wide handle, filled once at set-up. A second fill keeps the
// first handle.
void install_app_host(std::shared_ptr<AppHost> host);
std::shared_ptr<AppHost> installed_app_host();

}  // namespace qv::core
