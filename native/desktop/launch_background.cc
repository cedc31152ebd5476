/*
 * Parses, stores and applies the colour painted behind the page. The command validates the text,
 * normalises it, writes the file if it differs and then paints; at start the same file is read
 * back through the same parser. The start-up path drops its errors, while the command reports bad
 * input and failed writes to its caller.
 */
#include "desktop/launch_background.h"

#include <algorithm>

#include "core/args.h"
#include "core/data_dirs.h"
#include "core/fs.h"
#include "core/window_ops.h"

namespace qv::desktop {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Rgb> parse_hex_color(std::string_view text) {
  text = core::trim_unicode_white_space(text);
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  Rgb out{};
  for (std::size_t i = 0; i < 3; ++i) {
    // Pair i sits at offsets 1 + 2i and 2 + 2i: in "#1a2B3c", i = 1 reads '2' and 'B', giving 2 *
    // 16 + 11 = 43.
    const int hi = hex_digit(text[1 + 2 * i]), lo = hex_digit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::optional<std::filesystem::path> launch_background_path() {
  auto home = core::app_home_dir();
  if (!home) return std::nullopt;
  return *home / "launch-background";
}

std::optional<Rgb> read_launch_background() {
  auto path = launch_background_path();
  if (!path) return std::nullopt;
  auto text = core::read_file_if_exists(path->string());
  // The outer check catches a failed read, the inner one an absent file; both count as no saved
  // colour.
  if (!text || !*text) return std::nullopt;
  return parse_hex_color(**text);
}

void apply_stored_launch_background() {
  auto window = core::installed_window_ops();
  if (!window->exists()) return;
  if (auto rgb = read_launch_background()) (void)window->set_background(*rgb);
}

void register_launch_background_command(core::CommandBodies& bodies) {
  bodies.add("launch_background_set", [](core::CommandCall call) {
    auto color = core::arg_string(call, "color");
    if (!color) return call.reply.reject(color.error());
    auto rgb = parse_hex_color(*color);
    if (!rgb) return call.reply.reject("invalid color: " + *color);
    if (!launch_background_path()) return call.reply.reject("app data dir unavailable");
    // Stored the way the start-up step reads it back, and only when it
    // changed: the page sends it at every appearance change.
    std::string value(core::trim_unicode_white_space(*color));
    std::transform(value.begin(), value.end(), value.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    auto path = launch_background_path();
    auto current = core::read_file_if_exists(path->string());
    // Only the file's text is trimmed here, so "#1a2b3c" with a trailing newline counts as equal,
    // while "#1A2B3C" on disk is rewritten in lower case. A missing or unreadable file also leads
    // to a write.
    if (!(current && *current && core::trim_unicode_white_space(**current) == value)) {
      auto home = core::ensure_app_home_dir();
      if (!home) return call.reply.reject(home.error());
      if (auto st = core::write_file_atomic(path->string(), value); !st) return call.reply.reject(st.error());
    }
    // Reached even when the write was skipped, but not after a failed one. The paint result is
    // discarded, so the caller still gets success once the colour is stored.
    auto window = core::installed_window_ops();
    if (window->exists()) (void)window->set_background(*rgb);
    call.reply.resolve(nullptr);
  });
}

}  // namespace qv::desktop
