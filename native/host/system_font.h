// The font the page's "system-ui" stands for, named to the page as a style
// variable ("--qv-system-font").
//
// WebKitGTK hands "system-ui" to fontconfig as a family like any other, and a
// font found under that alias costs about twice a font found by its own name
// (4-5 ms more for each size and weight, eight of them on the workbench's
// first frame). The shell asks fontconfig once, the way the engine does (the
// same pattern, the process's own configuration and language), and the page
// puts the family it got first, before "system-ui" itself. Where the variable
// is missing (another browser, the lookup failed) the page keeps "system-ui".
#pragma once

#include <string>
#include <string_view>

namespace qv::host {

inline constexpr std::string_view kSystemFontVariable = "--qv-system-font";

// The family fontconfig gives "system-ui" for regular upright text; empty
// when it finds none.
std::string system_ui_family();

// The user style sheet that gives the page's root the variable, the family
// written as a quoted CSS string; empty for an empty family.
std::string system_font_style_sheet(std::string_view family);

}  // namespace qv::host
