#include "platform/atspi_roles.h"

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qv::platform {
namespace {

struct RoleCase {
  AtspiRole atspi;
  bool multi_line;
  const char *xml_roles;
  AxRole expected;
};

// What toolkits and web engines report, and the role a snapshot shows for it.
TEST(AtspiRoles, ToolkitRolesMapToElementRoles) {
  const RoleCase cases[] = {
      {ATSPI_ROLE_FRAME, false, "", AxRole::Window},
      {ATSPI_ROLE_FILE_CHOOSER, false, "", AxRole::Dialog},
      {ATSPI_ROLE_NOTIFICATION, false, "", AxRole::Alert},
      {ATSPI_ROLE_APPLICATION, false, "", AxRole::Application},
      {ATSPI_ROLE_TOGGLE_BUTTON, false, "", AxRole::Button},
      {ATSPI_ROLE_CHECK_BOX, false, "", AxRole::CheckBox},
      {ATSPI_ROLE_RADIO_BUTTON, false, "", AxRole::RadioButton},
      {ATSPI_ROLE_PASSWORD_TEXT, false, "", AxRole::TextField},
      {ATSPI_ROLE_ENTRY, true, "", AxRole::TextField},
      {ATSPI_ROLE_TEXT, false, "", AxRole::TextField},
      {ATSPI_ROLE_TEXT, true, "", AxRole::TextArea},
      {ATSPI_ROLE_LABEL, false, "", AxRole::StaticText},
      {ATSPI_ROLE_COMBO_BOX, false, "", AxRole::ComboBox},
      {ATSPI_ROLE_LIST_BOX, false, "", AxRole::List},
      {ATSPI_ROLE_LIST_ITEM, false, "", AxRole::ListItem},
      {ATSPI_ROLE_POPUP_MENU, false, "", AxRole::Menu},
      {ATSPI_ROLE_CHECK_MENU_ITEM, false, "", AxRole::MenuItem},
      {ATSPI_ROLE_MENU_BAR, false, "", AxRole::MenuBar},
      {ATSPI_ROLE_PAGE_TAB, false, "", AxRole::Tab},
      {ATSPI_ROLE_PAGE_TAB_LIST, false, "", AxRole::TabGroup},
      {ATSPI_ROLE_TREE_TABLE, false, "", AxRole::Table},
      {ATSPI_ROLE_TABLE_ROW, false, "", AxRole::TableRow},
      {ATSPI_ROLE_COLUMN_HEADER, false, "", AxRole::TableCell},
      {ATSPI_ROLE_TOOL_BAR, false, "", AxRole::Toolbar},
      {ATSPI_ROLE_SCROLL_BAR, false, "", AxRole::ScrollBar},
      {ATSPI_ROLE_SLIDER, false, "", AxRole::Slider},
      {ATSPI_ROLE_ICON, false, "", AxRole::Image},
      {ATSPI_ROLE_LINK, false, "", AxRole::Link},
      {ATSPI_ROLE_PANEL, false, "", AxRole::Group},
      {ATSPI_ROLE_SECTION, false, "", AxRole::Group},
      {ATSPI_ROLE_DOCUMENT_WEB, false, "", AxRole::WebArea},
      {ATSPI_ROLE_LEVEL_BAR, false, "", AxRole::ProgressBar},
      {ATSPI_ROLE_TREE_ITEM, false, "", AxRole::TreeItem},
      {ATSPI_ROLE_HEADING, false, "", AxRole::Heading},
      {ATSPI_ROLE_SEPARATOR, false, "", AxRole::Separator},
      {ATSPI_ROLE_SPLIT_PANE, false, "", AxRole::SplitGroup},
      {ATSPI_ROLE_SPIN_BUTTON, false, "", AxRole::SpinButton},
      {ATSPI_ROLE_TOOL_TIP, false, "", AxRole::Tooltip},
      {ATSPI_ROLE_STATUS_BAR, false, "", AxRole::Status},
      {ATSPI_ROLE_LANDMARK, false, "", AxRole::Navigation},
      {ATSPI_ROLE_INVALID, false, "", AxRole::Unknown},
      {ATSPI_ROLE_UNKNOWN, false, "", AxRole::Unknown},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(role_from_atspi(c.atspi, c.multi_line, c.xml_roles), c.expected)
        << "AT-SPI role " << c.atspi << " multi_line " << c.multi_line
        << " gave "
        << ax_role_name(role_from_atspi(c.atspi, c.multi_line, c.xml_roles));
  }
}

// A web page's ARIA role refines only the generic roles; a native button stays
// a button whatever its markup claims.
TEST(AtspiRoles, AriaRolesRefineOnlyGenericElements) {
  const RoleCase cases[] = {
      {ATSPI_ROLE_SECTION, false, "switch", AxRole::Switch},
      {ATSPI_ROLE_PANEL, false, "alertdialog", AxRole::Dialog},
      {ATSPI_ROLE_STATIC, false, "link extra tokens", AxRole::Link},
      {ATSPI_ROLE_UNKNOWN, false, "progressbar", AxRole::ProgressBar},
      {ATSPI_ROLE_FRAME, false, "dialog", AxRole::Dialog},
      {ATSPI_ROLE_LANDMARK, false, "heading", AxRole::Heading},
      {ATSPI_ROLE_SECTION, false, "separator", AxRole::Separator},
      {ATSPI_ROLE_SECTION, false, "alert", AxRole::Alert},
      // Not a role we refine to: the base role stands.
      {ATSPI_ROLE_SECTION, false, "tabpanel", AxRole::Group},
      // Only the first token counts.
      {ATSPI_ROLE_SECTION, false, "tabpanel switch", AxRole::Group},
      // Specific roles are kept.
      {ATSPI_ROLE_PUSH_BUTTON, false, "switch", AxRole::Button},
      {ATSPI_ROLE_CHECK_BOX, false, "link", AxRole::CheckBox},
      {ATSPI_ROLE_ENTRY, false, "heading", AxRole::TextField},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(role_from_atspi(c.atspi, c.multi_line, c.xml_roles), c.expected)
        << "AT-SPI role " << c.atspi << " with \"" << c.xml_roles << "\" gave "
        << ax_role_name(role_from_atspi(c.atspi, c.multi_line, c.xml_roles));
  }
}

// Every element role but the scroll thumb (which AT-SPI has no role for) is
// reachable from some AT-SPI role, alone or refined by ARIA: a role dropped
// from the mapping would leave its elements unreadable as that kind.
TEST(AtspiRoles, EveryElementRoleIsReachable) {
  std::set<AxRole> seen;
  for (int role = 0; role < ATSPI_ROLE_LAST_DEFINED; ++role) {
    for (bool multi : {false, true}) {
      seen.insert(role_from_atspi(role, multi, ""));
      for (const char *aria : {"link", "dialog", "progressbar", "alert",
                               "heading", "separator", "switch"})
        seen.insert(role_from_atspi(role, multi, aria));
    }
  }
  for (int i = 0; i < kAxRoleCount; ++i) {
    const auto role = static_cast<AxRole>(i);
    if (role == AxRole::ScrollThumb)
      continue;
    EXPECT_TRUE(seen.count(role)) << ax_role_name(role) << " is never produced";
  }
}

TEST(AtspiRoles, ActionNamesBecomeActionWords) {
  const std::pair<const char *, const char *> cases[] = {
      {"click", "press"},
      {"press", "press"},
      {"activate", "press"},
      {"jump", "press"},
      {"open", "press"},
      {"toggle", "toggle"},
      {"expand", "expand"},
      {"collapse", "collapse"},
      {"select", "select"},
      {"menu", "show_menu"},
      {"showmenu", "show_menu"},
      {"show menu", "show_menu"},
      {"ShowMenu", "show_menu"},
      {"Click", ""},
      {"scroll", ""},
      {"", ""},
  };
  for (const auto &[name, word] : cases)
    EXPECT_EQ(action_word_from_atspi(name), word) << name;
}

} // namespace
} // namespace qv::platform
