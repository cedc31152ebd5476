/*
 * Checks the placement rules with hand-built monitors and records, so no display is needed. The
 * first tests follow a size through centring to the log line, a parameterised suite covers the
 * choice between restoring and placing, and the last test feeds raw JSON to the parser.
 */
#include "host/geometry.h"

#include <gtest/gtest.h>

namespace qv::host {
namespace {

// The work area equals the full monitor unless a test changes it afterwards.
MonitorRect monitor(int x, int y, unsigned w, unsigned h, double scale = 1.0) {
  MonitorRect m;
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.work_x = x;
  m.work_y = y;
  m.work_width = w;
  m.work_height = h;
  m.scale = scale;
  return m;
}

// The width is 0.8 * 1920 = 1536 and the height 0.85 * 1040 = 884. With the frame, x is (1920 -
// 1552) / 2 = 184, and y is (1040 - 923) / 2 = 58.5, cut to 58.
TEST(Geometry, FirstLaunchOnAFullHdScreen) {
  MonitorRect m = monitor(0, 0, 1920, 1080);
  m.work_height = 1040;
  Placement p = decide_placement(std::nullopt, {m}, 0);
  ASSERT_TRUE(p.place);
  EXPECT_EQ(p.size.width, 1536u);
  EXPECT_EQ(p.size.height, 884u);
  Point at = centred_position(m, p.size, Size{16, 39});
  EXPECT_EQ(at.x, 184);
  EXPECT_EQ(at.y, 58);
  EXPECT_EQ(placement_line(p.size, at, p.index, m, p.reason),
            "[quorvik] main window placed 1536x884 at (184,58) on screen 0 (work 1920x1040 @1) (first launch)");
}

// The frame's 39 pixels do not fit beside the full height, so y is -39 / 2, which truncates
// towards zero to -19.
TEST(Geometry, ScaledSmallWorkAreaTakesTheWholeHeight) {
  MonitorRect m = monitor(0, 0, 1280, 680, 1.25);
  Size s = default_window_size(m);
  EXPECT_EQ(s.width, 1024u);
  EXPECT_EQ(s.height, 680u);
  Point at = centred_position(m, s, Size{0, 39});
  EXPECT_EQ(at.x, 128);
  EXPECT_EQ(at.y, -19);
  EXPECT_EQ(placement_line(s, at, 0, m, "first launch"),
            "[quorvik] main window placed 1024x680 at (128,-19) on screen 0 (work 1280x680 @1.25) (first launch)");
}

TEST(Geometry, FloorsAreCappedByTheWorkArea) {
  Size s = default_window_size(monitor(0, 0, 800, 560));
  EXPECT_EQ(s.width, 640u);
  EXPECT_EQ(s.height, 560u);
}

struct PlacementCase {
  const char* name;
  SavedMain saved;
  bool restore;
  const char* reason;  // when placed
};

class SavedPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(SavedPlacement, Decides) {
  // Two side-by-side monitors.
  std::vector<MonitorRect> ms = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)};
  Placement p = decide_placement(GetParam().saved, ms, 0);
  EXPECT_EQ(p.restore, GetParam().restore);
  if (!GetParam().restore) {
    EXPECT_EQ(p.reason, GetParam().reason);
  }
}

// In "maximized_and_larger" the centre (3400,1010) lies right of both monitors, so the corner
// (1900,10) picks the first one, and the maximized flag then waives the size check.
// "too_large_for_home" has its centre on the second monitor, where 1300 exceeds 1280.
INSTANTIATE_TEST_SUITE_P(
    Records, SavedPlacement,
    ::testing::Values(
        PlacementCase{"centre_on_second", {1000, 800, 2000, 100, false}, true, ""},
        PlacementCase{"maximized_and_larger", {3000, 2000, 1900, 10, true}, true, ""},
        PlacementCase{"too_large_for_home", {1300, 1100, 1950, 0, false}, false, "saved size does not fit its screen"},
        PlacementCase{"off_every_screen_fits", {1000, 700, 9000, 9000, false}, false, "saved position is off every screen"},
        PlacementCase{"off_every_screen_too_big", {4000, 3000, 9000, 9000, false}, false,
                      "saved position is off every screen and size does not fit"},
        // Centre below both monitors; the top-left corner lies on the first.
        PlacementCase{"corner_decides_home", {800, 400, 100, 900, false}, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Geometry, OffScreenRecordKeepsItsSizeOnTheReferenceMonitor) {
  Placement p = decide_placement(SavedMain{1000, 700, 9000, 9000, false}, {monitor(0, 0, 1920, 1080)}, 0);
  EXPECT_EQ(p.size.width, 1000u);
  EXPECT_EQ(p.size.height, 700u);
}

// With no monitor to judge against, a saved record is trusted as it is; without one, neither flag
// is set.
TEST(Geometry, WithoutMonitorsOnlyASavedRecordIsRestored) {
  EXPECT_TRUE(decide_placement(SavedMain{800, 700, 0, 0, false}, {}, 0).restore);
  Placement none = decide_placement(std::nullopt, {}, 0);
  EXPECT_FALSE(none.restore);
  EXPECT_FALSE(none.place);
}

// The refused texts cover a zero size, wrong types, trailing text, a negative width, a repeated
// key and a missing "main".
TEST(SavedRecord, UnusableRecordsCountAsFirstLaunch) {
  for (const char* text : {R"({"main":{"width":0,"height":700}})", R"({"main":"x"})",
                           R"({"main":{"width":800,"height":700}} x)", R"({"main":{"width":-1,"height":700}})",
                           R"({"main":{"width":800,"width":900,"height":700}})", R"({"other":{"width":800}})",
                           R"({"main":{"width":800,"height":700,"maximized":1}})", "not json"}) {
    EXPECT_FALSE(parse_saved_main(text)) << text;
  }
  // Unknown keys inside and beside "main" are ignored.
  auto ok = parse_saved_main(R"({"main":{"width":800,"height":700,"x":-5,"y":3,"maximized":true,"extra":1},"other":5})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->x, -5);
  EXPECT_TRUE(ok->maximized);
}

}  // namespace
}  // namespace qv::host
