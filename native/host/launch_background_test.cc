/*
 * Tests the colour parser, then the command that applies a launch colour and stores it for the
 * next start. The fixture registers the command with a callback that records the applied colour,
 * so a test can compare what was applied, what was answered and what is read back from the file.
 */
#include "host/launch_background.h"
#include "testing/temp_home.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>

namespace qv::host {
namespace {

struct ColorCase {
  std::string text;
  std::optional<Rgb> rgb;
};

class HexColor : public ::testing::TestWithParam<ColorCase> {};

TEST_P(HexColor, Parses) { EXPECT_EQ(parse_hex_color(GetParam().text), GetParam().rgb) << GetParam().text; }

// Whitespace around the text is ignored but not inside it. The "#" and exactly six hex digits are
// required, and letter case does not matter.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexColor,
    ::testing::Values(ColorCase{"#1a2B3c", Rgb{0x1a, 0x2b, 0x3c}}, ColorCase{"  #ffffff\n", Rgb{255, 255, 255}},
                    ColorCase{"#000000", Rgb{0, 0, 0}}, ColorCase{"1a2b3c", std::nullopt},
                    ColorCase{"#1a2b3", std::nullopt}, ColorCase{"#1a2b3c4", std::nullopt},
                    ColorCase{"#1a2b3g", std::nullopt}, ColorCase{"# 1a2b3", std::nullopt},
                    ColorCase{"", std::nullopt}));

// A temporary HOME with the command registered; answers kept per call.
class LaunchBackground : public ::testing::Test {
 protected:
  LaunchBackground() { register_launch_background_command(bodies_, [this](Rgb rgb) { applied_ = rgb; }); }

  // Runs the command as a caller would and returns its answer. The reply writes to a local
  // variable by reference, so it has to arrive before this method returns.
  core::ReplyOutcome set(core::json::object args) {
    std::optional<core::ReplyOutcome> out;
    core::CommandCall c;
    c.name = "launch_background_set";
    c.args = core::CommandArgs::from_object(std::move(args));
    c.reply = core::Reply([&out](core::ReplyOutcome o) { out = std::move(o); });
    (*bodies_.find("launch_background_set"))(std::move(c));
    // A command that has not replied by now yields an error, so the test fails with a readable
    // text.
    return out.value_or(core::ReplyOutcome{core::ReplyOutcome::Kind::Error, nullptr, "unanswered"});
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  qv::testing::TempHome home_{"qv-launch-bg"};
  core::CommandBodies bodies_;
  std::optional<Rgb> applied_;
};

// The first read finds nothing because no colour has been stored yet.
TEST_F(LaunchBackground, ASetColourIsAppliedAndReadBackAtTheNextStart) {
  EXPECT_FALSE(read_launch_background());
  auto r = set({{"color", "#102030"}});
  ASSERT_EQ(r.kind, core::ReplyOutcome::Kind::Json) << r.bytes;
  EXPECT_EQ(applied_, (Rgb{0x10, 0x20, 0x30}));
  EXPECT_EQ(launch_background_path(), home_ / ".quorvik" / "launch-background");
  EXPECT_EQ(read_launch_background(), (Rgb{0x10, 0x20, 0x30}));
}

// A refused colour must not reach the callback. The file is then written by hand, and its
// directory is created first because ofstream does not create one.
TEST_F(LaunchBackground, TextThatIsNoColourIsRefusedAndAnUnreadableFileIgnored) {
  auto r = set({{"color", "red"}});
  EXPECT_EQ(r.kind, core::ReplyOutcome::Kind::Error);
  EXPECT_EQ(r.bytes, "invalid color: red");
  EXPECT_FALSE(applied_);
  std::filesystem::create_directories(home_ / ".quorvik");
  std::ofstream(home_ / ".quorvik" / "launch-background") << "not a colour";
  EXPECT_FALSE(read_launch_background());
}

}  // namespace
}  // namespace qv::host
