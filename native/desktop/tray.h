// The tray's state and the operations the tray commands and the menu handler
// share: the fixed menu, the model and labels the page sends, the boards
// submenu and what each click does.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/tray_menu.h"

namespace qv::desktop {

struct ItemState {
  std::string text;
  bool enabled = false;
};
struct CheckState {
  std::string text;
  bool enabled = false;
  bool checked = false;
};
struct TrayBoardItem {
  std::string id;  // "open:<key>", "run:<key>#<action>", or "" for a separator
  std::string text;
  bool enabled = false;
};
struct TrayBoards {
  std::string text;
  std::vector<TrayBoardItem> items;
};
struct TrayMenuModel {
  std::string tooltip;
  ItemState runs, tasks;
  CheckState remote;
  std::optional<ItemState> notices;
  ItemState update;
  bool attention = false;
  std::optional<TrayBoards> boards;
};
struct TrayLabels {
  std::string show, new_chat, runs_idle, tasks, remote, autostart, update, settings, quit, notices_placeholder;
};

// The 13 entries of the menu as built at start, in order.
std::vector<platform::TrayMenuEntry> tray_menu_entries(bool autostart_on);
// The boards submenu, created with the menu but kept out of it.
platform::TrayMenuEntry boards_submenu_entry();
inline constexpr std::size_t kBoardsIndex = 8;

// The signature of the boards section; none when absent or without items.
std::optional<std::string> boards_signature(const std::optional<TrayBoards>& boards);

class TrayState {
 public:
  explicit TrayState(std::shared_ptr<platform::TrayMenu> menu) : menu_(std::move(menu)) {}
  platform::TrayMenu& menu() { return *menu_; }
  bool synced() const { return synced_.load(); }

  // Each stops at the first failing menu operation and answers its text;
  // what was already changed stays changed.
  core::Status sync(const TrayMenuModel& model);
  core::Status set_labels(const TrayLabels& labels);
  core::Status set_attention(bool attention);
  core::Status rebuild_boards(const std::optional<TrayBoards>& boards);

 private:
  std::shared_ptr<platform::TrayMenu> menu_;
  std::atomic<bool> synced_{false};
  std::atomic<bool> attention_{false};
  std::mutex boards_mu_;
  std::optional<std::string> boards_signature_;
};

// The process-wide tray, set once it is built; null before.
void install_tray_state(std::shared_ptr<TrayState> tray);
std::shared_ptr<TrayState> tray_state();

}  // namespace qv::desktop
