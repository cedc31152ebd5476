// Desktop notifications: one shown per call, its activation reported back.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace qv::platform {

struct Notification {
  std::string title;
  std::optional<std::string> body;  // left out when absent or empty
  bool sound = false;               // false: a silent one
  std::optional<std::string> action_label;
  std::map<std::string, std::string> extra;  // handed back on activation
};

class Notifier {
 public:
  using Activated = std::function<void(const std::map<std::string, std::string>& extra)>;
  virtual ~Notifier() = default;
  // Shows it; the error text is the notification service's.
  virtual core::Status show(const Notification& n) = 0;
  // Called (on the notifier's own thread) when the user clicks one.
  virtual void on_activated(Activated handler) = 0;
};

}  // namespace qv::platform

namespace qv::platform {

// The process-wide notifier (the notification commands and plugin share
// it); null until installed.
void install_notifier(std::shared_ptr<Notifier> notifier);
std::shared_ptr<Notifier> installed_notifier();

}  // namespace qv::platform
