/*
 * Turns caller input into checked values or script text, and page results into answer text.
 * Rejected input comes back as nullopt or as a result whose ok is false, with messages built
 * through core::coded_error. The script builders take their source from page_script, and the value
 * produced by evaluating eval_report_script's text is what read_eval_report takes apart. The
 * functions share no mutable state, so they can be called in any order.
 */
#include "browser/page_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "browser/page_scripts.h"
#include "core/command_error.h"
#include "core/utf8.h"

namespace qv::browser {

namespace json = core::json;
using core::CommandErrorCode;

// Prefixes are stripped in a fixed order, so "#e12" gives 12 while "e#12" fails at the "#" left
// among the digits.
std::optional<std::uint64_t> parse_ref(std::string_view ref) {
  while (!ref.empty() && ref.front() == '#') ref.remove_prefix(1);
  while (!ref.empty() && ref.front() == 'e') ref.remove_prefix(1);
  if (!ref.empty() && ref.front() == '+') ref.remove_prefix(1);
  if (ref.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : ref) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test runs before the multiplication because unsigned overflow would wrap silently. With
    // n = 1844674407370955161, a next digit of 5 still fits and gives the 64-bit maximum, while 6
    // is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::string malformed_ref_error(std::string_view ref) {
  return core::coded_error(CommandErrorCode::INVALID_ARGUMENT,
                           "malformed ref: " + std::string(ref) + " (expected something like e3)");
}

namespace {

std::string non_finite(double v) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-Infinity" : "Infinity";
}

std::string fixed(double v, std::optional<int> precision) {
  // The result code of to_chars is not examined, so the buffer has to hold the longest fixed form.
  // The largest double has 309 integer digits, and the tiniest values need fewer than 330
  // characters.
  std::array<char, 400> buf{};
  auto r = precision ? std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, *precision)
                     : std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  return std::string(buf.data(), r.ptr);
}

}  // namespace

std::string format_whole_half_even(double v) {
  if (!std::isfinite(v)) return non_finite(v);
  double whole = std::nearbyint(v);  // the default rounding mode: halves to even
  // -0.4 rounds to negative zero, which compares equal to 0, so this assignment drops the sign.
  if (whole == 0) whole = 0;         // no "-0"
  return fixed(whole, 0);
}

std::string shortest_decimal(double v) {
  if (!std::isfinite(v)) return non_finite(v);
  // Negative zero also ends here; to_chars would print it as "-0".
  if (v == 0) return "0";
  return fixed(v, std::nullopt);
}

namespace {

struct KeyRow {
  std::string_view spelling;
  KeySpec spec;
};

// Spellings must be lower case, because lookup_key lowers only the caller's key. The array size
// must equal the number of rows: a spare row would have an empty spelling and would match an empty
// key.
constexpr std::array<KeyRow, 20> kKeys{{
    {"enter", {"Enter", 13}},          {"return", {"Enter", 13}},       {"tab", {"Tab", 9}},
    {"escape", {"Escape", 27}},        {"esc", {"Escape", 27}},         {"backspace", {"Backspace", 8}},
    {"delete", {"Delete", 46}},        {"del", {"Delete", 46}},         {"arrowup", {"ArrowUp", 38}},
    {"up", {"ArrowUp", 38}},           {"arrowdown", {"ArrowDown", 40}}, {"down", {"ArrowDown", 40}},
    {"arrowleft", {"ArrowLeft", 37}},  {"left", {"ArrowLeft", 37}},     {"arrowright", {"ArrowRight", 39}},
    {"right", {"ArrowRight", 39}},     {"home", {"Home", 36}},          {"end", {"End", 35}},
    {"pageup", {"PageUp", 33}},        {"pagedown", {"PageDown", 34}},
}};

}  // namespace

std::optional<KeySpec> lookup_key(std::string_view key) {
  std::string lower(key);
  // Lower-casing ASCII is enough: every spelling is ASCII, and a non-ASCII
  // letter can never lower to one.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  for (const auto& row : kKeys) {
    if (row.spelling == lower) return row.spec;
  }
  return std::nullopt;
}

std::string unknown_key_error(std::string_view key) {
  return core::coded_error(CommandErrorCode::INVALID_ARGUMENT,
                           "unknown key " + std::string(key) +
                               ". Available: Enter/Tab/Escape/Backspace/Delete/arrow keys/Home/End/PageUp/PageDown. "
                               "Use fill to type regular text.");
}

std::string cut_outline(std::string_view text, std::uint64_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The limit is below text.size() here, so the conversion loses nothing and text[pos] exists. The
  // loop then steps back over UTF-8 continuation bytes: for "中文字" and limit 4, pos goes from 4 to
  // 3.
  std::size_t pos = static_cast<std::size_t>(limit);
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  // With pos at 0, pos - 1 would wrap to the largest value and search the whole text. Otherwise
  // the cut moves to the last line break before pos; text without one keeps the cut at pos.
  if (pos > 0) {
    const std::size_t nl = text.rfind('\n', pos - 1);
    if (nl != std::string_view::npos) pos = nl;
  }
  std::string out(text.substr(0, pos));
  out += "\n… truncated (full size " + std::to_string(text.size()) +
         " characters). Raise max_chars, or scroll to the target area before taking a snapshot.";
  return out;
}

// One pass finds the cut and the full length, going on past the limit because the notice states
// the total. For "abcd" and limit 3, cut_at becomes 3 on reaching "d" and count ends at 4.
std::string cut_page_text(std::string_view text, std::uint64_t limit) {
  std::size_t i = 0;
  std::uint64_t count = 0;
  std::size_t cut_at = text.size();
  while (i < text.size()) {
    if (count == limit) cut_at = i;
    const std::size_t len = core::utf8_sequence_length(text[i]);
    // A byte that starts no valid sequence, or a sequence running past the end, counts as one
    // character of one byte, so the loop still advances.
    i += (len == 0 || i + len > text.size()) ? 1 : len;
    ++count;
  }
  if (count <= limit) return std::string(text);
  return std::string(text.substr(0, cut_at)) + "\n… truncated (full size " + std::to_string(count) + " characters)";
}

std::string render_eval_value(const json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_null()) return "undefined";
  return core::to_json(v);
}

// Entries that are not strings are skipped, and the heading is written with the first string
// entry, so a list without strings gives an empty note.
std::string eval_error_note(const json::value& errs) {
  std::string note;
  if (!errs.is_array()) return note;
  for (const auto& e : errs.get_array()) {
    if (!e.is_string()) continue;
    note += note.empty() ? "\n\nErrors thrown on the page while it ran:\n- " : "\n- ";
    note += std::string_view(e.get_string());
  }
  return note;
}

// The expression goes in verbatim, as code and not as a quoted string. The script has to contain
// the marker, and only its first occurrence is replaced.
std::string eval_report_script(std::string_view expression) {
  constexpr std::string_view kMarker = "__QV_EXPRESSION__";
  const std::string_view script = page_script("eval_report");
  const std::size_t at = script.find(kMarker);
  std::string out(script.substr(0, at));
  out += expression;
  out += script.substr(at + kMarker.size());
  return out;
}

EvalReport read_eval_report(const json::value& report) {
  const json::object* o = report.if_object();
  const json::value* errs = o ? o->if_contains("errs") : nullptr;
  const std::string note = errs ? eval_error_note(*errs) : std::string();
  // A missing member, a value that is not a boolean and a report that is not an object all read as
  // false.
  auto flag = [&](std::string_view key) {
    const json::value* v = o ? o->if_contains(key) : nullptr;
    return v && v->is_bool() && v->get_bool();
  };
  // The flag can be true only if the report is an object, so o is not null inside this branch.
  if (flag("ok")) {
    const json::value* v = o->if_contains("v");
    // Undefined, a missing v and a real null all become null, which render_eval_value shows as
    // "undefined".
    const json::value value = flag("undef") || !v ? json::value(nullptr) : *v;
    return {true, render_eval_value(value) + note};
  }
  // Tested before err, because an unsettled report may carry an err text too and the longer
  // explanation must win.
  if (flag("unsettled")) {
    return {false,
            "The returned Promise never settled within 10 s. Most often an exception inside a callback "
            "(setTimeout / event handler) stopped it from calling resolve, or a timer/event never fired. Rewrite it "
            "to return synchronously where possible." +
                note};
  }
  const json::value* err = o ? o->if_contains("err") : nullptr;
  return {false, (err && err->is_string() ? std::string(err->get_string()) : "the page script threw an exception") +
                     note};
}

ScrollScript scroll_script(const std::optional<std::string>& direction, std::optional<std::int64_t> amount) {
  // Clamping before the sign change keeps the negation below from overflowing. A negative amount
  // reverses the direction: "up" with -300 gives dy = 300.
  const std::int64_t a = amount ? std::clamp<std::int64_t>(*amount, -20000, 20000) : 600;
  const std::string dir = direction.value_or("down");
  std::int64_t dx = 0, dy = 0;
  if (dir == "up") dy = -a;
  else if (dir == "down") dy = a;
  else if (dir == "left") dx = -a;
  else if (dir == "right") dx = a;
  else
    return {false, core::coded_error(CommandErrorCode::INVALID_ARGUMENT,
                                     "direction must be one of up/down/left/right, got " + dir)};
  // The position is returned as a string because scroll_page prints only string results.
  return {true, "(() => { window.scrollBy(" + std::to_string(dx) + ", " + std::to_string(dy) +
                    "); return String(Math.round(window.scrollY)); })()"};
}

// Leaves the call's parenthesis open for page_script_call to close after the arguments. Trailing
// spaces and newlines are dropped so that it directly follows the script text.
std::string page_script_head(std::string_view name) {
  std::string_view script = page_script(name);
  while (!script.empty() && (script.back() == '\n' || script.back() == ' ')) script.remove_suffix(1);
  std::string out(script);
  out += '(';
  return out;
}

std::string js_string(std::string_view text) {
  std::string out;
  core::append_json_string(out, text);
  return out;
}

}  // namespace qv::browser
