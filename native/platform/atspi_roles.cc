#include "platform/atspi_roles.h"

#include <atspi/atspi-constants.h>

#include <string>

namespace qv::platform {
namespace {

AxRole base_role(int role, bool multi_line) {
  switch (static_cast<AtspiRole>(role)) {
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW: return AxRole::Window;
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER: return AxRole::Dialog;
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_NOTIFICATION: return AxRole::Alert;
    case ATSPI_ROLE_APPLICATION: return AxRole::Application;
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_PUSH_BUTTON_MENU: return AxRole::Button;
    case ATSPI_ROLE_CHECK_BOX: return AxRole::CheckBox;
    case ATSPI_ROLE_RADIO_BUTTON: return AxRole::RadioButton;
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_ENTRY: return AxRole::TextField;
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_EDITBAR: return multi_line ? AxRole::TextArea : AxRole::TextField;
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_ACCELERATOR_LABEL: return AxRole::StaticText;
    case ATSPI_ROLE_COMBO_BOX: return AxRole::ComboBox;
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_DESCRIPTION_LIST: return AxRole::List;
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_DESCRIPTION_TERM: return AxRole::ListItem;
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU: return AxRole::Menu;
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM: return AxRole::MenuItem;
    case ATSPI_ROLE_MENU_BAR: return AxRole::MenuBar;
    case ATSPI_ROLE_PAGE_TAB: return AxRole::Tab;
    case ATSPI_ROLE_PAGE_TAB_LIST: return AxRole::TabGroup;
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TREE_TABLE: return AxRole::Table;
    case ATSPI_ROLE_TABLE_ROW: return AxRole::TableRow;
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER: return AxRole::TableCell;
    case ATSPI_ROLE_TOOL_BAR: return AxRole::Toolbar;
    case ATSPI_ROLE_SCROLL_BAR: return AxRole::ScrollBar;
    case ATSPI_ROLE_SLIDER: return AxRole::Slider;
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
    case ATSPI_ROLE_IMAGE_MAP: return AxRole::Image;
    case ATSPI_ROLE_LINK: return AxRole::Link;
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_INTERNAL_FRAME:
    case ATSPI_ROLE_DESKTOP_FRAME:
    case ATSPI_ROLE_TITLE_BAR:
    case ATSPI_ROLE_HEADER:
    case ATSPI_ROLE_FOOTER:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_CALENDAR:
    case ATSPI_ROLE_INFO_BAR: return AxRole::Group;
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_EMAIL: return AxRole::WebArea;
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_LEVEL_BAR: return AxRole::ProgressBar;
    case ATSPI_ROLE_TREE_ITEM: return AxRole::TreeItem;
    case ATSPI_ROLE_HEADING: return AxRole::Heading;
    case ATSPI_ROLE_SEPARATOR: return AxRole::Separator;
    case ATSPI_ROLE_SPLIT_PANE: return AxRole::SplitGroup;
    case ATSPI_ROLE_SPIN_BUTTON: return AxRole::SpinButton;
    case ATSPI_ROLE_TOOL_TIP: return AxRole::Tooltip;
    case ATSPI_ROLE_STATUS_BAR:
    case ATSPI_ROLE_LOG:
    case ATSPI_ROLE_TIMER: return AxRole::Status;
    case ATSPI_ROLE_LANDMARK: return AxRole::Navigation;
    default: return AxRole::Unknown;
  }
}

}  // namespace

AxRole role_from_atspi(int role, bool multi_line, std::string_view xml_roles) {
  AxRole r = base_role(role, multi_line);
  // The first token of "xml-roles" is the element's ARIA role.
  const std::string aria(xml_roles.substr(0, xml_roles.find(' ')));
  if (!aria.empty() && (r == AxRole::Group || r == AxRole::StaticText || r == AxRole::Window ||
                        r == AxRole::Unknown || r == AxRole::Navigation)) {
    if (aria == "link") return AxRole::Link;
    if (aria == "dialog" || aria == "alertdialog") return AxRole::Dialog;
    if (aria == "progressbar") return AxRole::ProgressBar;
    if (aria == "alert") return AxRole::Alert;
    if (aria == "heading") return AxRole::Heading;
    if (aria == "separator") return AxRole::Separator;
    if (aria == "switch") return AxRole::Switch;
  }
  return r;
}

std::string_view action_word_from_atspi(std::string_view name) {
  if (name == "click" || name == "press" || name == "activate" || name == "jump" || name == "open") return "press";
  if (name == "toggle") return "toggle";
  if (name == "expand") return "expand";
  if (name == "collapse") return "collapse";
  if (name == "select") return "select";
  if (name == "menu" || name == "showmenu" || name == "show menu" || name == "ShowMenu") return "show_menu";
  return {};
}

}  // namespace qv::platform
