// The pure rules of the page commands: reference texts, number forms, the
// key table, the limits of outlines and page text, evaluated values, and the
// calls of the page scripts. No browser needed; unit-tested.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace qv::browser {

// A reference text: leading "#"s, then leading "e"s, then an unsigned
// decimal that fits 64 bits (one "+" and leading zeros allowed). e12, #e12,
// 12, ee12 and e+12 all name 12; E12, e-12 and "" name nothing.
std::optional<std::uint64_t> parse_ref(std::string_view ref);
// INVALID_ARGUMENT "malformed ref: <ref> (expected something like e3)".
std::string malformed_ref_error(std::string_view ref);

// A coordinate with no decimal places, halves to the even neighbour
// (100.5 -> "100", 101.5 -> "102").
std::string format_whole_half_even(double v);
// The shortest decimal that reads back as `v`, never an exponent, no ".0"
// on whole values (100, 12.5, 0.001); JavaScript's names for non-finite ones.
std::string shortest_decimal(double v);

// One row of the key table: the name sent as DOM key and code, and the
// virtual key code.
struct KeySpec {
  std::string_view name;
  int code = 0;
};
// The caller's key, lower-cased as a whole, against the accepted spellings.
std::optional<KeySpec> lookup_key(std::string_view key);
// INVALID_ARGUMENT "unknown key <key>. Available: ...".
std::string unknown_key_error(std::string_view key);

// The outline cut to `limit` bytes: never inside a character, back to the
// last whole line, followed by the notice with the full size in bytes.
// The text itself when it fits.
std::string cut_outline(std::string_view text, std::uint64_t limit);
// The page text cut to `limit` code points, followed by the notice with the
// full length in code points. The text itself when it fits.
std::string cut_page_text(std::string_view text, std::uint64_t limit);

// The text of an evaluated value: a string bare, null as "undefined", any
// other value as compact JSON.
std::string render_eval_value(const core::json::value& v);
// The error note of a report: empty, or the page's errors listed under
// "Errors thrown on the page while it ran:".
std::string eval_error_note(const core::json::value& errs);
// The report wrapper around an expression.
std::string eval_report_script(std::string_view expression);
// The answer of a report: the text to answer, or the rejection text.
struct EvalReport {
  bool ok = false;
  std::string text;
};
EvalReport read_eval_report(const core::json::value& report);

// The scroll script for a direction (none: "down") and amount (none: 600,
// else clamped to ±20000), or the INVALID_ARGUMENT text of a direction
// outside up/down/left/right.
struct ScrollScript {
  bool ok = false;
  std::string text;
};
ScrollScript scroll_script(const std::optional<std::string>& direction, std::optional<std::int64_t> amount);

// `(script)(a, b, ...)`: a page script called with literal arguments.
// (Variadic rather than a braced list: a list's backing array inside a
// coroutine miscompiles with GCC 12.)
std::string page_script_head(std::string_view name);
template <class... A>
std::string page_script_call(std::string_view name, const A&... args) {
  std::string out = page_script_head(name);
  std::string_view sep;
  ((out += sep, out += std::string_view(args), sep = ", "), ...);
  out += ')';
  return out;
}
// A text as a JSON string literal.
std::string js_string(std::string_view text);

}  // namespace qv::browser
