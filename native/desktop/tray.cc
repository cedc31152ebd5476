/*
 * Builds the tray's menu rows and keeps them in step with the page. Rows are addressed by string
 * id, and a run of updates stops at its first failure and returns that error. TrayState remembers
 * the attention flag and a signature of the boards, so repeated syncs leave those parts of the
 * menu alone until they change. The current state lives in one process-wide slot guarded by a
 * mutex.
 */
#include "desktop/tray.h"

namespace qv::desktop {
namespace {

using Entry = platform::TrayMenuEntry;
using Kind = Entry::Kind;

std::mutex g_tray_mu;
// Callers must hold g_tray_mu while they use the returned reference.
std::shared_ptr<TrayState>& tray_slot() {
  static std::shared_ptr<TrayState> tray;
  return tray;
}

// Runs the steps in order until one fails.
template <class... Steps>
core::Status chain(Steps&&... steps) {
  // The fold runs left to right; once st holds an error the remaining steps are not called, so the
  // first error is the one returned.
  core::Status st = core::ok_status();
  ((st ? (st = steps(), 0) : 0), ...);
  return st;
}

core::Status set_item(platform::TrayMenu& m, const char* id, const ItemState& s) {
  if (auto st = m.set_text(id, s.text); !st) return st;
  return m.set_enabled(id, s.enabled);
}

}  // namespace

// sync and set_labels find rows by these ids, so a renamed id must change there too. Rows that
// start disabled show placeholder text until a sync fills them.
std::vector<Entry> tray_menu_entries(bool autostart_on) {
  return {
      {"show", Kind::Item, "Show main window", true, false},
      {"new-chat", Kind::Item, "New chat", true, false},
      {"", Kind::Separator, "", true, false},
      {"runs", Kind::Item, "No running sessions", false, false},
      {"tasks", Kind::Item, "Scheduled tasks", true, false},
      {"remote", Kind::Check, "Allow remote control", false, false},
      {"autostart", Kind::Check, "Launch at login", true, autostart_on},
      {"notices", Kind::Item, "No unread notifications", false, false},
      {"", Kind::Separator, "", true, false},
      {"update", Kind::Item, "Check for updates\u2026", true, false},
      {"settings", Kind::Item, "Settings\u2026", true, false},
      {"", Kind::Separator, "", true, false},
      {"quit", Kind::Item, "Quit Quorvik", true, false},
  };
}

Entry boards_submenu_entry() { return {"boards", Kind::Submenu, "Boards", true, false}; }

// No boards and an empty list both give nothing, meaning no submenu. Otherwise the result changes
// with the title or with any item's id, text, enabled flag or position. The control characters
// keep fields apart, so id "a" with text "bc" differs from id "ab" with text "c".
std::optional<std::string> boards_signature(const std::optional<TrayBoards>& boards) {
  if (!boards || boards->items.empty()) return std::nullopt;
  std::string sig = boards->text;
  for (const auto& item : boards->items) {
    sig += '\x1f';
    sig += item.id;
    sig += '\x1e';
    sig += item.text;
    sig += item.enabled ? '1' : '0';
  }
  return sig;
}

core::Status TrayState::set_attention(bool attention) {
  if (attention == attention_.load()) return core::ok_status();
  if (auto st = menu_->set_attention_icon(attention); !st) return st;
  // Stored only after the menu accepted the icon, so a failed change is tried again on the next
  // call.
  attention_.store(attention);
  return core::ok_status();
}

core::Status TrayState::rebuild_boards(const std::optional<TrayBoards>& boards) {
  auto sig = boards_signature(boards);
  // Held through all the menu calls, so two rebuilds cannot mix their clearing and appending.
  std::lock_guard lock(boards_mu_);
  if (sig == boards_signature_) return core::ok_status();
  if (!sig) {
    if (boards_signature_) {
      if (auto st = menu_->remove_submenu(); !st) return st;
    }
    boards_signature_.reset();
    return core::ok_status();
  }
  if (auto st = menu_->clear_submenu(); !st) return st;
  for (const auto& item : boards->items) {
    // An empty id stands for a separator. The prefix turns id "quit" into "board:quit", which
    // cannot clash with the fixed row.
    Entry e = item.id.empty() ? Entry{"", Kind::Separator, "", true, false}
                              : Entry{"board:" + item.id, Kind::Item, item.text, item.enabled, false};
    if (auto st = menu_->append_submenu_entry(e); !st) return st;
  }
  if (auto st = menu_->set_submenu_text(boards->text); !st) return st;
  // An earlier signature means the submenu is already in the menu and only needed refilling; the
  // first time, it is inserted after it has been filled.
  if (!boards_signature_) {
    if (auto st = menu_->insert_submenu(kBoardsIndex); !st) return st;
  }
  // Recorded last: after a failure above, the same boards still differ from the stored signature
  // and are built again from the clear.
  boards_signature_ = std::move(sig);
  return core::ok_status();
}

core::Status TrayState::sync(const TrayMenuModel& model) {
  // Set before the steps run, so even a sync that fails midway stops set_labels from writing over
  // the model's texts.
  synced_.store(true);
  platform::TrayMenu& m = *menu_;
  // A model without notices puts the disabled placeholder back, replacing whatever an earlier sync
  // showed.
  const ItemState notices = model.notices.value_or(ItemState{"No unread notifications", false});
  return chain([&] { return m.set_tooltip(model.tooltip); }, [&] { return set_item(m, "runs", model.runs); },
               [&] { return set_item(m, "tasks", model.tasks); },
               [&] { return set_item(m, "remote", {model.remote.text, model.remote.enabled}); },
               [&] { return m.set_checked("remote", model.remote.checked); },
               [&] { return set_item(m, "notices", notices); }, [&] { return set_item(m, "update", model.update); },
               [&] { return set_attention(model.attention); }, [&] { return rebuild_boards(model.boards); });
}

core::Status TrayState::set_labels(const TrayLabels& l) {
  platform::TrayMenu& m = *menu_;
  auto st = chain([&] { return m.set_text("show", l.show); }, [&] { return m.set_text("new-chat", l.new_chat); },
                  [&] { return m.set_text("autostart", l.autostart); },
                  [&] { return m.set_text("settings", l.settings); }, [&] { return m.set_text("quit", l.quit); });
  // From the first sync on, the five texts below belong to the model; writing labels then would,
  // for example, replace a running-session text with the idle one.
  if (!st || synced_.load()) return st;
  return chain([&] { return m.set_text("runs", l.runs_idle); }, [&] { return m.set_text("tasks", l.tasks); },
               [&] { return m.set_text("remote", l.remote); },
               [&] { return m.set_text("notices", l.notices_placeholder); },
               [&] { return m.set_text("update", l.update); });
}

void install_tray_state(std::shared_ptr<TrayState> tray) {
  std::lock_guard lock(g_tray_mu);
  tray_slot() = std::move(tray);
}

std::shared_ptr<TrayState> tray_state() {
  // The copy is made under the lock and keeps the TrayState alive for the caller even if another
  // is installed meanwhile.
  std::lock_guard lock(g_tray_mu);
  return tray_slot();
}

}  // namespace qv::desktop
