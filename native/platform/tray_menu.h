// The tray icon and its menu as the tray commands see them: items named by
// text ids, changed one operation at a time. Each operation is carried out
// where the tray lives and answers once it is done, or fails with the text
// the caller passes on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::platform {

struct TrayMenuEntry {
  enum class Kind { Item, Check, Separator, Submenu };
  std::string id;  // empty for separators
  Kind kind = Kind::Item;
  std::string text;
  bool enabled = true;
  bool checked = false;
};

class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
  // Items of the menu (and of the boards submenu) by their ids.
  virtual core::Status set_text(std::string_view id, std::string_view text) = 0;
  virtual core::Status set_enabled(std::string_view id, bool enabled) = 0;
  virtual core::Status set_checked(std::string_view id, bool checked) = 0;
  virtual core::Status set_tooltip(std::string_view text) = 0;
  // Shows the icon with the attention dot (true) or the plain one.
  virtual core::Status set_attention_icon(bool attention) = 0;
  // The boards submenu, which exists from the start but sits in the menu
  // only between insert_submenu and remove_submenu.
  virtual core::Status clear_submenu() = 0;
  virtual core::Status append_submenu_entry(const TrayMenuEntry& entry) = 0;
  virtual core::Status set_submenu_text(std::string_view text) = 0;
  virtual core::Status insert_submenu(std::size_t index) = 0;
  virtual core::Status remove_submenu() = 0;
};

}  // namespace qv::platform
