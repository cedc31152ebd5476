/*
 * Turns accessibility elements into the short text lines of a snapshot and supplies the text
 * helpers this needs. Text is decoded to code points wherever characters are counted, cut or
 * classified, so a multi-byte character is not split. Small predicates decide whether an element
 * is a password field, a scroll container or outside the viewport. The line writer combines their
 * answers in a fixed order: word, label, reference, position, value, states.
 */
#include "gui/ax_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <charconv>
#include <cmath>
#include <vector>

#include "core/utf8.h"

namespace qv::gui {
namespace {

bool is_white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string utf8_of(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) core::utf8_append(out, c);
  return out;
}

bool has_action(const AxElement& e, std::string_view a) {
  for (const auto& x : e.actions) {
    if (x == a) return true;
  }
  return false;
}

// Recognises toolkit class names that say nothing to a reader, such as "_NS:12" or "NSButton". The
// third character must be an ASCII capital and no space may occur, so "NSA list" still passes as a
// label.
bool is_identifier(std::string_view t) {
  if (t.starts_with("_NS")) return true;
  if (t.size() >= 3 && t.starts_with("NS") && t.find(' ') == std::string_view::npos && t[2] >= 'A' && t[2] <= 'Z') {
    return true;
  }
  return false;
}

}  // namespace

std::string lower_text(std::string_view text) {
  std::u32string in = core::utf8_decode_lossy(text);
  std::u16string u16;
  for (char32_t c : in) {
    if (c >= 0x10000) {
      // ICU works on UTF-16, so code points above the basic plane are split into a surrogate pair.
      // U+1F600 leaves 0xF600 after the subtraction, giving 0xD83D and 0xDE00.
      u16.push_back(static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10)));
      u16.push_back(static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff)));
    } else {
      u16.push_back(static_cast<char16_t>(c));
    }
  }
  // Lower-casing can lengthen text, so the buffer has three units for each input unit; the extra 4
  // keep it non-empty for empty input.
  std::vector<UChar> out(u16.size() * 3 + 4);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(out.data(), static_cast<int32_t>(out.size()), reinterpret_cast<const UChar*>(u16.data()),
                           static_cast<int32_t>(u16.size()), "", &status);
  // On an ICU error the text comes back with its case unchanged.
  if (U_FAILURE(status)) return std::string(text);
  std::string result;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    // Advances i by one or two units and joins surrogate pairs, which is why the loop header has
    // no increment.
    U16_NEXT(out.data(), i, n, c);
    core::utf8_append(result, static_cast<char32_t>(c));
  }
  return result;
}

std::string trim_text(std::string_view text) {
  std::u32string s = core::utf8_decode_lossy(text);
  std::size_t b = 0, e = s.size();
  while (b < e && is_white(s[b])) ++b;
  while (e > b && is_white(s[e - 1])) --e;
  return utf8_of(s.substr(b, e - b));
}

std::size_t char_count(std::string_view text) { return core::utf8_decode_lossy(text).size(); }

bool has_letter_or_digit(std::string_view text) {
  for (char32_t c : core::utf8_decode_lossy(text)) {
    const auto ch = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(ch, UCHAR_ALPHABETIC)) return true;
    const int8_t t = u_charType(ch);
    // Numbers that are not alphabetic are caught here, including ones like "½" from the
    // other-number category.
    if (t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER) return true;
  }
  return false;
}

std::string short_number(double v) {
  char buf[64];
  // The shortest form of a double needs at most 24 characters, so the buffer cannot run out and
  // the error code is not looked at.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

std::string single_line_preview(std::string_view text, std::size_t n) {
  std::u32string s = core::utf8_decode_lossy(text);
  for (char32_t& c : s) {
    if (c == U'\n' || c == U'\r') c = U' ';
  }
  // The limit counts characters, not bytes, and the ellipsis comes on top: a cut text has n + 1
  // characters. A "\r\n" has become two spaces by now, and both count.
  if (s.size() > n) return utf8_of(s.substr(0, n)) + "…";
  return utf8_of(s);
}

std::string quoted_label(std::string_view text) {
  std::string out = "\"";
  // Inner double quotes become single ones, so the outer pair stays the only delimiter.
  for (char c : text) out.push_back(c == '"' ? '\'' : c);
  out.push_back('"');
  return out;
}

std::optional<std::string> element_label(const AxElement& e) {
  // Tried in this order; a candidate that is blank or looks like a class name gives way to the
  // next.
  for (const auto* t : {&e.name, &e.description, &e.stable_id}) {
    if (!*t) continue;
    std::string s = trim_text(**t);
    if (!s.empty() && !is_identifier(s)) return s;
  }
  return std::nullopt;
}

std::optional<std::string> raw_text_attribute(const AxElement& e, std::string_view key) {
  auto it = e.attributes.find(std::string(key));
  if (it == e.attributes.end()) return std::nullopt;
  return it->second;
}

bool is_password_field(const AxElement& e) {
  return raw_text_attribute(e, "ax_subrole") == "AXSecureTextField" ||
         raw_text_attribute(e, "uia_is_password").has_value();
}

bool is_scroll_container(const AxElement& e) {
  if (raw_text_attribute(e, "ax_role") == "AXScrollArea") return true;
  auto ct = raw_text_attribute(e, "uia_control_type");
  if (!ct || ct->size() != 4) return false;
  std::string l;
  for (char c : *ct) l.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  // The name must be present and empty. A pane whose name is unset does not count as a scroll
  // container.
  return l == "pane" && e.name && e.name->empty();
}

// An element without area never passes, and without a viewport every other one does. Edges count
// as inside, and halves round down: x 10 with width 5 has its centre at 12.
bool centre_in_viewport(const ScreenRect& r, const std::optional<ScreenRect>& viewport) {
  if (r.width == 0 || r.height == 0) return false;
  if (!viewport) return true;
  const std::int64_t cx = r.x + std::int64_t(r.width / 2), cy = r.y + std::int64_t(r.height / 2);
  return cx >= viewport->x && cx <= viewport->x + std::int64_t(viewport->width) && cy >= viewport->y &&
         cy <= viewport->y + std::int64_t(viewport->height);
}

std::string role_word(AxRole role) {
  std::string out;
  for (char c : platform::ax_role_name(role)) out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  return out;
}

namespace {

bool offscreen(const AxElement& e, const std::optional<ScreenRect>& viewport) {
  if (e.role == AxRole::Separator || !e.bounds) return false;
  if (!viewport || centre_in_viewport(*e.bounds, viewport)) return false;
  const ScreenRect& b = *e.bounds;
  const ScreenRect& v = *viewport;
  // An element larger than half the viewport in either direction may be visible while its centre
  // is not, so it is offscreen only when nothing overlaps. In a viewport 1000 by 800 at the
  // origin, one at y -900 with height 1000 has its centre at -400 but still shows 100 rows.
  if (b.width > v.width / 2 || b.height > v.height / 2) {
    const std::int64_t l = std::max<std::int64_t>(b.x, v.x), r = std::min<std::int64_t>(b.x + std::int64_t(b.width), v.x + std::int64_t(v.width));
    const std::int64_t t = std::max<std::int64_t>(b.y, v.y), bo = std::min<std::int64_t>(b.y + std::int64_t(b.height), v.y + std::int64_t(v.height));
    // Merely touching an edge is not an overlap.
    return l >= r || t >= bo;
  }
  return true;
}

}  // namespace

// Writes lines such as: password "PIN" #7 @120,40 ="••••". Each part after the first word appears
// only when it applies, and the order is fixed.
std::string format_ax_node(const AxElement& e, const std::optional<std::string>& label,
                           const std::optional<std::string>& ref, const std::optional<std::string>& extra,
                           const std::optional<ScreenRect>& viewport, bool in_web) {
  std::string line;
  // These special words take precedence over the role, in this order, so a scroll container is not
  // also tested as a password field here.
  if (raw_text_attribute(e, "ax_role") == "AXDisclosureTriangle") line = "disclosure";
  else if (is_scroll_container(e)) line = "scroll";
  else if (is_password_field(e)) line = "password";
  else line = role_word(e.role);

  if (label) line += " \"" + single_line_preview(*label, 120) + "\"";
  if (ref) line += " #" + *ref;
  const bool off = offscreen(e, viewport);
  // An offscreen element gets no coordinates, only the "offscreen" state further down.
  if (e.bounds && !off) {
    line += " @" + std::to_string(e.bounds->x + std::int64_t(e.bounds->width / 2)) + "," +
            std::to_string(e.bounds->y + std::int64_t(e.bounds->height / 2));
  }
  std::size_t lines = 0;
  if (e.value && !e.value->empty()) {
    if (is_password_field(e)) {
      // The dots are the same for every password, so the line does not show its length either.
      line += " =\"••••\"";
    } else if (e.role != AxRole::Slider) {
      std::string v;
      const std::string& raw = *e.value;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
          // Both "\r\n" and a lone "\r" become one "\n". With a single trailing break dropped
          // afterwards, "a\r\nb\n" is shown as "a⏎b" and counted as 2 lines.
          if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
          v.push_back('\n');
        } else {
          v.push_back(raw[i]);
        }
      }
      if (!v.empty() && v.back() == '\n') v.pop_back();
      lines = 1;
      std::string shown;
      for (char c : v) {
        if (c == '\n') {
          ++lines;
          shown += "⏎";
        } else {
          shown.push_back(c);
        }
      }
      std::u32string u = core::utf8_decode_lossy(shown);
      // Cut after the line count is taken, so the count covers the whole value even when only 120
      // characters are shown.
      if (u.size() > 120) shown = utf8_of(u.substr(0, 120)) + "…";
      line += " =" + quoted_label(shown);
    }
  }
  auto state = [&line](const std::string& s) { line += " [" + s + "]"; };
  if (lines >= 2) state(std::to_string(lines) + " lines");
  if (e.states.focused && (e.states.editable || e.role == AxRole::TextField || e.role == AxRole::TextArea ||
                           e.role == AxRole::ComboBox)) {
    state("focused");
  }
  if (e.states.checked) {
    static const char* const kChecked[] = {"off", "on", "mixed"};
    // The enumerator is used as an index, so its values must stay 0 to 2 in the order off, on,
    // mixed.
    state(kChecked[static_cast<int>(*e.states.checked)]);
  }
  if (e.states.expanded) {
    if (*e.states.expanded) {
      state("expanded");
    } else {
      const bool disclosure = raw_text_attribute(e, "ax_role") == "AXDisclosureTriangle";
      const bool exp_act = has_action(e, "expand") || has_action(e, "collapse");
      // "collapsed" is written only where opening seems possible. Disclosure triangles and combo
      // boxes always qualify. A tree item needs an expand or collapse action or to be outside web
      // content; other roles need both.
      bool collapsed = disclosure || e.role == AxRole::ComboBox;
      if (e.role != AxRole::TreeItem) collapsed = collapsed || (exp_act && !in_web);
      else collapsed = collapsed || exp_act || !in_web;
      if (collapsed) state("collapsed");
    }
  }
  if (e.states.selected) state("selected");
  if (off) state("offscreen");
  // The range is written only when the value and both limits are known, for example "30
  // range:0-100".
  if ((e.role == AxRole::Slider || e.role == AxRole::ProgressBar || e.role == AxRole::SpinButton) &&
      e.numeric_value && e.min_value && e.max_value) {
    state(short_number(*e.numeric_value) + " range:" + short_number(*e.min_value) + "-" + short_number(*e.max_value));
  }
  if (extra) state(*extra);
  if (!e.states.enabled) line += " (disabled)";
  return line;
}

std::string normalise_ref(std::string_view ref) {
  std::string t = trim_text(ref);
  std::size_t i = 0;
  while (i < t.size() && t[i] == '#') ++i;
  return t.substr(i);
}

}  // namespace qv::gui
