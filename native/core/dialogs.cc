/*
 * Holds the one process-wide FileDialogs pointer behind a mutex; callers get their own shared_ptr,
 * so dialogs in use survive a later install.
 */
#include "core/dialogs.h"

#include <mutex>

namespace qv::core {

namespace {
std::mutex g_mu;
std::shared_ptr<FileDialogs>& slot() {
  static std::shared_ptr<FileDialogs> dialogs;
  return dialogs;
}
}  // namespace

void install_file_dialogs(std::shared_ptr<FileDialogs> dialogs) {
  std::lock_guard<std::mutex> lock(g_mu);
  slot() = std::move(dialogs);
}

std::shared_ptr<FileDialogs> installed_file_dialogs() {
  std::lock_guard<std::mutex> lock(g_mu);
  return slot();
}

}  // namespace qv::core
