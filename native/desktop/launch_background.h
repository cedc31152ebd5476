// The window background shown before the page paints: the page's body colour,
// saved as "#rrggbb" in ~/.quorvik/launch-background and applied at start.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/command_router.h"

namespace qv::desktop {

using Rgb = std::array<std::uint8_t, 3>;

// "#" and exactly six hex digits, white space around allowed.
std::optional<Rgb> parse_hex_color(std::string_view text);

// ~/.quorvik/launch-background, nothing when the home folder is unknown.
std::optional<std::filesystem::path> launch_background_path();

// The saved colour; nothing when the file is missing, unreadable or holds no
// colour.
std::optional<Rgb> read_launch_background();

// At start: paints the main window with the saved colour; every failure is
// silent.
void apply_stored_launch_background();

// Registers `launch_background_set` {color}: saves the colour (only when it
// changed), then paints the main window with it.
void register_launch_background_command(core::CommandBodies& bodies);

}  // namespace qv::desktop
