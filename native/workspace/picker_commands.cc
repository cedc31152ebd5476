#include "workspace/picker_commands.h"

#include <memory>

#include "core/dialogs.h"
#include "workspace/search_utf8.h"

namespace qv::workspace {

namespace {

constexpr const char* kDialogCancelled = "dialog cancelled";

// Owns the reply until the dialog answers; when the last handler copy goes
// away unanswered, the call is rejected.
class PendingPick {
 public:
  explicit PendingPick(core::Reply reply) : reply_(std::move(reply)) {}
  ~PendingPick() {
    if (!reply_.answered()) reply_.reject(kDialogCancelled);
  }
  core::Reply& reply() { return reply_; }

 private:
  core::Reply reply_;
};

core::json::value path_list(const std::optional<std::vector<std::string>>& paths) {
  core::json::array arr;
  if (paths)
    for (const auto& p : *paths) arr.emplace_back(lossy_utf8(p));
  return arr;
}

template <class Ask>
void pick(core::CommandCall call, Ask ask) {
  auto pending = std::make_shared<PendingPick>(std::move(call.reply));
  auto dialogs = core::installed_file_dialogs();
  if (!dialogs) return;  // the pending pick rejects as it goes away
  ask(*dialogs, pending);
}

}  // namespace

void register_picker_commands(core::CommandBodies& bodies) {
  bodies.add("attachment_pick_files", [](core::CommandCall call) {
    pick(std::move(call), [](core::FileDialogs& d, std::shared_ptr<PendingPick> p) {
      d.pick_files([p](std::optional<std::vector<std::string>> paths) { p->reply().resolve(path_list(paths)); });
    });
  });
  bodies.add("workspace_pick_dirs", [](core::CommandCall call) {
    pick(std::move(call), [](core::FileDialogs& d, std::shared_ptr<PendingPick> p) {
      d.pick_folders([p](std::optional<std::vector<std::string>> paths) { p->reply().resolve(path_list(paths)); });
    });
  });
  bodies.add("workspace_pick_dir", [](core::CommandCall call) {
    pick(std::move(call), [](core::FileDialogs& d, std::shared_ptr<PendingPick> p) {
      d.pick_folder([p](std::optional<std::string> path) {
        p->reply().resolve(path ? core::json::value(lossy_utf8(*path)) : core::json::value(nullptr));
      });
    });
  });
}

}  // namespace qv::workspace
