// The text rules of element lines: role words, labels, one-line previews,
// quoting, the password and scroll predicates, and `format_ax_node`, which
// writes one element as one snapshot line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/gui_access.h"

namespace qv::gui {

using platform::AxElement;
using platform::AxRole;
using platform::ScreenRect;

// Full Unicode lower-casing.
std::string lower_text(std::string_view text);
// Trims Unicode white space at both ends.
std::string trim_text(std::string_view text);
// Characters (Unicode scalar values) in a UTF-8 text.
std::size_t char_count(std::string_view text);
// Whether the text holds a letter or digit (Unicode alphabetic or numeric).
bool has_letter_or_digit(std::string_view text);
// Shortest decimal that reads back to the same double, without ".0".
std::string short_number(double v);

std::string single_line_preview(std::string_view text, std::size_t n);
std::string quoted_label(std::string_view text);
std::optional<std::string> element_label(const AxElement& e);
std::optional<std::string> raw_text_attribute(const AxElement& e, std::string_view key);
bool is_password_field(const AxElement& e);
bool is_scroll_container(const AxElement& e);
bool centre_in_viewport(const ScreenRect& r, const std::optional<ScreenRect>& viewport);
// The lowercase role word of a role name.
std::string role_word(AxRole role);

std::string format_ax_node(const AxElement& e, const std::optional<std::string>& label,
                           const std::optional<std::string>& ref, const std::optional<std::string>& extra,
                           const std::optional<ScreenRect>& viewport, bool in_web);

// A reference as callers give it: trimmed, leading "#" removed.
std::string normalise_ref(std::string_view ref);

}  // namespace qv::gui
