/*
 * Turns accessibility roles into their names and characters into X11 keysyms; both are pure
 * lookups.
 */
#include "platform/gui_access.h"

#include <array>

namespace qv::platform {

std::string_view ax_role_name(AxRole role) {
  // The position is the role's numeric value, so the names must keep the order of the enum.
  static constexpr std::array<std::string_view, kAxRoleCount> kNames{
      "Unknown",  "Window",    "Application", "Button",     "CheckBox",   "RadioButton", "TextField",
      "TextArea", "StaticText", "ComboBox",   "List",       "ListItem",   "Menu",        "MenuItem",
      "MenuBar",  "Tab",       "TabGroup",    "Table",      "TableRow",   "TableCell",   "Toolbar",
      "ScrollBar", "Slider",   "Image",       "Link",       "Group",      "Dialog",      "Alert",
      "ProgressBar", "TreeItem", "WebArea",   "Heading",    "Separator",  "SplitGroup",  "Switch",
      "SpinButton", "Tooltip", "Status",      "Navigation", "ScrollThumb"};
  const auto i = static_cast<std::size_t>(role);
  // A value outside the table reads as "Unknown".
  return i < kNames.size() ? kNames[i] : kNames[0];
}

// For example, U+00E9 stays 0xe9, while U+20AC becomes 0x010020ac. The control characters below
// are keys rather than text, so they map to the key's own keysym; newline and carriage return both
// give Return.
std::uint32_t keysym_for_char(char32_t c) {
  // X11 keysyms: Latin-1 printable characters are their own keysym; every
  // other Unicode character is 0x01000000 plus its code point.
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return static_cast<std::uint32_t>(c);
  switch (c) {
    case U'\n':
    case U'\r': return 0xff0d;  // Return
    case U'\t': return 0xff09;  // Tab
    case 0x08: return 0xff08;   // BackSpace
    case 0x1b: return 0xff1b;   // Escape
    default: return 0x01000000u + static_cast<std::uint32_t>(c);
  }
}

}  // namespace qv::platform
