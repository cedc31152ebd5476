#include "platform/notifier.h"

#include <mutex>

namespace qv::platform {
namespace {

std::mutex g_mu;
std::shared_ptr<Notifier>& slot() {
  static std::shared_ptr<Notifier> n;
  return n;
}

}  // namespace

void install_notifier(std::shared_ptr<Notifier> notifier) {
  std::lock_guard lock(g_mu);
  slot() = std::move(notifier);
}

std::shared_ptr<Notifier> installed_notifier() {
  std::lock_guard lock(g_mu);
  return slot();
}

}  // namespace qv::platform
