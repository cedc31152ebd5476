#include "desktop/badge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qv::desktop {
namespace {

constexpr float kDot[4] = {255.0f, 59.0f, 48.0f, 255.0f};

// Float bounds become unsigned pixel indices, saturating at both ends.
std::uint32_t saturate(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::uint8_t to_byte(float v) {
  // Half away from zero, clamped to a byte.
  const float r = std::round(v);
  return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

bool fits(const core::RgbaImage& image) {
  const std::uint64_t need = static_cast<std::uint64_t>(image.width) * image.height * 4;
  return need <= image.pixels.size();
}

// Source-over of one straight-alpha colour `src` with alpha `s` onto `px`.
void blend(std::uint8_t* px, const float src[3], float s) {
  const float dr = px[0] / 255.0f, dg = px[1] / 255.0f, db = px[2] / 255.0f, da = px[3] / 255.0f;
  const float oa = da * (1.0f - s) + s;
  if (oa == 0.0f) return;
  const float d[3] = {dr, dg, db};
  for (int k = 0; k < 3; ++k) px[k] = to_byte((d[k] * da * (1.0f - s) + src[k] * s) / oa * 255.0f);
  px[3] = to_byte(oa * 255.0f);
}

}  // namespace

void paint_badge_dot(core::RgbaImage& image, float cx, float cy, float r) {
  if (!fits(image)) return;
  const float c[3] = {kDot[0] / 255.0f, kDot[1] / 255.0f, kDot[2] / 255.0f};
  const float ca = kDot[3] / 255.0f;
  const std::uint32_t y0 = saturate(std::max(std::floor(cy - r - 1.0f), 0.0f));
  const std::uint32_t y1 = std::min(saturate(std::ceil(cy + r + 1.0f)), image.height);
  const std::uint32_t x0 = saturate(std::max(std::floor(cx - r - 1.0f), 0.0f));
  const std::uint32_t x1 = std::min(saturate(std::ceil(cx + r + 1.0f)), image.width);
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
      const float coverage = std::clamp(r + 0.5f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
      if (coverage == 0.0f) continue;
      std::uint8_t* px = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
      blend(px, c, coverage * ca);
    }
  }
}

core::RgbaImage make_attention_icon(const core::RgbaImage& icon) {
  core::RgbaImage copy = icon;
  if (!fits(icon) || icon.width == 0 || icon.height == 0) return copy;
  const float r = static_cast<float>(std::min(icon.width, icon.height)) / 6.0f;
  paint_badge_dot(copy, static_cast<float>(icon.width) - r, r, r);
  return copy;
}

core::RgbaImage badge_dot_image() {
  core::RgbaImage image{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0)};
  paint_badge_dot(image, 8.0f, 8.0f, 7.5f);
  return image;
}

core::RgbaImage overlay_bottom_right(const core::RgbaImage& icon, const core::RgbaImage& overlay) {
  core::RgbaImage out = icon;
  if (!fits(icon) || !fits(overlay)) return out;
  const std::uint32_t w = std::min(icon.width, overlay.width), h = std::min(icon.height, overlay.height);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* src = &overlay.pixels[(static_cast<std::size_t>(overlay.height - h + y) * overlay.width +
                                                 (overlay.width - w + x)) * 4];
      std::uint8_t* dst = &out.pixels[(static_cast<std::size_t>(icon.height - h + y) * icon.width +
                                      (icon.width - w + x)) * 4];
      const float s = src[3] / 255.0f;
      if (s == 0.0f) continue;
      const float c[3] = {src[0] / 255.0f, src[1] / 255.0f, src[2] / 255.0f};
      blend(dst, c, s);
    }
  }
  return out;
}

core::RgbaImage tray_base_icon() {
  constexpr std::uint32_t kSize = 32;
  core::RgbaImage image{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  const float radius = 7.0f, half = kSize / 2.0f;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const float px = x + 0.5f, py = y + 0.5f;
      // Rounded square: distance outside the inner rectangle.
      const float qx = std::max(std::fabs(px - half) - (half - radius), 0.0f);
      const float qy = std::max(std::fabs(py - half) - (half - radius), 0.0f);
      const float square = std::clamp(radius + 0.5f - std::sqrt(qx * qx + qy * qy), 0.0f, 1.0f);
      if (square == 0.0f) continue;
      std::uint8_t* p = &image.pixels[(y * kSize + x) * 4];
      p[0] = 30, p[1] = 32, p[2] = 40, p[3] = to_byte(square * 255.0f);
      // Star: |dx|^0.5 + |dy|^0.5 below a bound gives four concave points.
      const float dx = std::fabs(px - half) / 11.0f, dy = std::fabs(py - half) / 11.0f;
      const float star = std::sqrt(dx) + std::sqrt(dy);
      const float cover = std::clamp((1.0f - star) * 8.0f, 0.0f, 1.0f);
      if (cover > 0.0f) {
        const float white[3] = {1.0f, 1.0f, 1.0f};
        blend(p, white, cover);
      }
    }
  }
  return image;
}

}  // namespace qv::desktop
