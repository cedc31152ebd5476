#include "desktop/badge.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace qv::desktop {
namespace {

using Px = std::array<int, 4>;

Px pixel(const core::RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &img.pixels[(y * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

struct PixelCase {
  std::uint32_t x, y;
  Px want;
};

class BadgeDot : public ::testing::TestWithParam<PixelCase> {};

// The 16 × 16 badge, pixels as (column, row).
TEST_P(BadgeDot, PaintsTheBadgeImage) {
  const auto img = badge_dot_image();
  ASSERT_EQ(img.pixels.size(), 1024u);
  EXPECT_EQ(pixel(img, GetParam().x, GetParam().y), GetParam().want) << GetParam().x << "," << GetParam().y;
}

INSTANTIATE_TEST_SUITE_P(Pixels, BadgeDot,
                         ::testing::Values(PixelCase{8, 8, {255, 59, 48, 255}}, PixelCase{7, 7, {255, 59, 48, 255}},
                                           PixelCase{0, 7, {255, 59, 48, 123}}, PixelCase{7, 0, {255, 59, 48, 123}},
                                           PixelCase{15, 8, {255, 59, 48, 123}}, PixelCase{0, 8, {255, 59, 48, 123}},
                                           PixelCase{2, 2, {255, 59, 48, 57}}, PixelCase{0, 0, {0, 0, 0, 0}},
                                           PixelCase{1, 1, {0, 0, 0, 0}}, PixelCase{15, 15, {0, 0, 0, 0}}));

TEST(BadgeDotBlend, QuarterCoverageOverOpaqueWhite) {
  // A dot whose edge crosses the single pixel's centre at a quarter.
  core::RgbaImage img{1, 1, {255, 255, 255, 255}};
  paint_badge_dot(img, 0.5f, 0.75f, 0.0f);  // coverage = 0 + 0.5 − 0.25
  EXPECT_EQ(pixel(img, 0, 0), (Px{255, 206, 203, 255}));
}

TEST(BadgeDotBlend, ADotOutsideTheImageChangesNothing) {
  core::RgbaImage img{4, 4, std::vector<std::uint8_t>(64, 7)};
  const auto before = img;
  paint_badge_dot(img, 100.0f, 100.0f, 3.0f);
  paint_badge_dot(img, -50.0f, 2.0f, 3.0f);
  EXPECT_EQ(img, before);
}

struct IconCase {
  std::uint32_t width, height;
  std::size_t bytes;
  bool dotted;
};

class AttentionIcon : public ::testing::TestWithParam<IconCase> {};

// The dot sits in the top-right corner with radius min(w, h) / 6; a buffer
// shorter than the image leaves both copies plain.
TEST_P(AttentionIcon, DotsTheTopRightCorner) {
  const auto& c = GetParam();
  core::RgbaImage icon{c.width, c.height, std::vector<std::uint8_t>(c.bytes, 0)};
  const auto dotted = make_attention_icon(icon);
  if (!c.dotted) {
    EXPECT_EQ(dotted, icon);
    return;
  }
  const float r = static_cast<float>(std::min(c.width, c.height)) / 6.0f;  // 5.333…
  const auto cx = static_cast<std::uint32_t>(static_cast<float>(c.width) - r);
  const auto cy = static_cast<std::uint32_t>(r);
  EXPECT_EQ(pixel(dotted, cx, cy), (Px{255, 59, 48, 255})) << "centre";
  EXPECT_GT(pixel(dotted, cx, 0)[3], 0) << "reaches the top edge";
  EXPECT_GT(pixel(dotted, c.width - 1, cy)[3], 0) << "reaches the right edge";
  EXPECT_EQ(pixel(dotted, 0, c.height - 1), (Px{0, 0, 0, 0})) << "far corner untouched";
  EXPECT_EQ(pixel(dotted, cx - 7, cy), (Px{0, 0, 0, 0})) << "left of the dot";
  EXPECT_EQ(pixel(dotted, cx, cy + 7), (Px{0, 0, 0, 0})) << "below the dot";
}

INSTANTIATE_TEST_SUITE_P(Icons, AttentionIcon,
                         ::testing::Values(IconCase{32, 32, 32 * 32 * 4, true}, IconCase{64, 32, 64 * 32 * 4, true},
                                           IconCase{32, 32, 32 * 32 * 4 - 1, false}));

TEST(WindowBadge, TheDotSitsOverTheIconsBottomRightCorner) {
  const auto plain = tray_base_icon();
  ASSERT_EQ(plain.width, 32u);
  const auto dotted = overlay_bottom_right(plain, badge_dot_image());
  EXPECT_EQ(pixel(dotted, 24, 24), (Px{255, 59, 48, 255}));
  EXPECT_EQ(pixel(dotted, 4, 4), pixel(plain, 4, 4));
  EXPECT_EQ(pixel(dotted, 15, 31), pixel(plain, 15, 31)) << "left of the overlay";
}

}  // namespace
}  // namespace qv::desktop
