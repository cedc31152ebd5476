// The red dot that marks unread work: painted on the badge image, the
// window icon's corner and the tray's attention icon.
#pragma once

#include "core/rgba_image.h"

namespace qv::desktop {

// Paints an anti-aliased dot of colour (255, 59, 48, 255) centred at
// (cx, cy) with radius r into `image`, blended over what is there. All
// arithmetic in 32-bit floats, so every caller gets the same pixels.
void paint_badge_dot(core::RgbaImage& image, float cx, float cy, float r);

// A copy of the tray icon with the dot in its top-right corner; the copy is
// left plain when the buffer is shorter than width × height × 4 (or that
// product overflows).
core::RgbaImage make_attention_icon(const core::RgbaImage& icon);

// The 16 × 16 badge: transparent, the dot at (8, 8) with radius 7.5.
core::RgbaImage badge_dot_image();

// `icon` with `overlay` blended over its bottom-right corner.
core::RgbaImage overlay_bottom_right(const core::RgbaImage& icon, const core::RgbaImage& overlay);

// The program's 32 × 32 tray and window image: a white four-pointed star on
// a dark rounded square.
core::RgbaImage tray_base_icon();

}  // namespace qv::desktop
