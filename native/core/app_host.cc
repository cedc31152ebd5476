#include "core/app_host.h"

#include <atomic>
#include <mutex>

#include "core/data_dirs.h"

namespace qv::core {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::filesystem::path> AppHost::app_home_dir() const { return qv::core::app_home_dir(); }

void AppHost::emit(std::string_view event, json::value payload) {
  if (!valid_event_name(event)) return;
  try {
    deliver(event, payload);
  } catch (...) {
    // An event that cannot be delivered is dropped; the caller learns nothing.
  }
}

void CallbackAppHost::deliver(std::string_view event, const json::value& payload) {
  if (deliver_) deliver_(event, payload);
}

namespace {
std::mutex g_host_mu;
std::shared_ptr<AppHost> g_host;
}  // namespace

void install_app_host(std::shared_ptr<AppHost> host) {
  std::lock_guard lock(g_host_mu);
  if (!g_host) g_host = std::move(host);
}

std::shared_ptr<AppHost> installed_app_host() {
  std::lock_guard lock(g_host_mu);
  return g_host;
}

}  // namespace qv::core
