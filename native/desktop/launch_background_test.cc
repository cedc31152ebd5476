/*
 * Checks the colour parser with a table of texts, and the command end to end against a temporary
 * home folder and a window that records its operations. The fixture calls the registered command
 * body directly and hands back its reply, so tests can compare the answer, the stored file and the
 * painting.
 */
#include "desktop/launch_background.h"
#include "core/window_ops.h"
#include "testing/temp_home.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>

namespace qv::desktop {
namespace {

// An empty rgb means the parser must refuse the text.
struct ColorCase {
  std::string text;
  std::optional<Rgb> rgb;
};

class HexColor : public ::testing::TestWithParam<ColorCase> {};

TEST_P(HexColor, Parses) { EXPECT_EQ(parse_hex_color(GetParam().text), GetParam().rgb) << GetParam().text; }

// "# 1a2b3" and "#1a2b3g" have the right length of seven, so they are refused by the digit check;
// "#1a2b3" and "#1a2b3c4" fail on length alone.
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
  LaunchBackground() {
    register_launch_background_command(bodies_);
    core::install_window_ops(window_);
  }
  // The window operations are installed process-wide, so the recorder is taken out again before
  // the next test.
  ~LaunchBackground() override { core::install_window_ops(nullptr); }

  // The reply writes into a local by reference, so the command must answer before it returns. A
  // call that gives no answer comes back as an error reading "unanswered", which no test mistakes
  // for success.
  core::ReplyOutcome set(core::json::object args) {
    std::optional<core::ReplyOutcome> out;
    core::CommandCall c;
    c.name = "launch_background_set";
    c.args = core::CommandArgs::from_object(std::move(args));
    c.reply = core::Reply([&out](core::ReplyOutcome o) { out = std::move(o); });
    (*bodies_.find("launch_background_set"))(std::move(c));
    return out.value_or(core::ReplyOutcome{core::ReplyOutcome::Kind::Error, nullptr, "unanswered"});
  }

  // Members are built before the constructor body runs, so the temporary home is in place before
  // the command is registered.
  qv::testing::TempHome home_{"qv-launch-bg"};
  core::CommandBodies bodies_;
  std::shared_ptr<core::RecordingWindowOps> window_ = std::make_shared<core::RecordingWindowOps>();
};

TEST_F(LaunchBackground, ASetColourIsAppliedAndReadBackAtTheNextStart) {
  EXPECT_FALSE(read_launch_background());
  auto r = set({{"color", "#102030"}});
  ASSERT_EQ(r.kind, core::ReplyOutcome::Kind::Json) << r.bytes;
  EXPECT_EQ(window_->take(), std::vector<std::string>{"background #102030"});
  EXPECT_EQ(launch_background_path(), home_ / ".quorvik" / "launch-background");
  EXPECT_EQ(read_launch_background(), (Rgb{0x10, 0x20, 0x30}));
}

TEST_F(LaunchBackground, TextThatIsNoColourIsRefusedAndAnUnreadableFileIgnored) {
  auto r = set({{"color", "red"}});
  EXPECT_EQ(r.kind, core::ReplyOutcome::Kind::Error);
  EXPECT_EQ(r.bytes, "invalid color: red");
  // A refused colour must not reach the window either.
  EXPECT_TRUE(window_->take().empty());
  std::filesystem::create_directories(home_ / ".quorvik");
  // Written directly, since the command would refuse to store such text.
  std::ofstream(home_ / ".quorvik" / "launch-background") << "not a colour";
  EXPECT_FALSE(read_launch_background());
}

// The stored text is the colour as the start-up step compares it: trimmed and
// lower case, written only when it changes.
TEST_F(LaunchBackground, StoresTheNormalisedColourAndWritesOnlyChanges) {
  // The spaces and capitals are deliberate: the file must hold the trimmed, lower-case form.
  ASSERT_EQ(set({{"color", " #1A2B3C "}}).kind, core::ReplyOutcome::Kind::Json);
  const auto file = home_ / ".quorvik" / "launch-background";
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "#1a2b3c");
  EXPECT_EQ(window_->take(), std::vector<std::string>{"background #1a2b3c"});
  const auto written = std::filesystem::last_write_time(file);
  // Setting the time back an hour makes a rewrite visible even if both calls fall within one tick
  // of the file system's clock.
  std::filesystem::last_write_time(file, written - std::chrono::hours(1));
  ASSERT_EQ(set({{"color", "#1a2b3c"}}).kind, core::ReplyOutcome::Kind::Json);
  EXPECT_EQ(std::filesystem::last_write_time(file), written - std::chrono::hours(1)) << "same colour, no write";
  // The earlier take() emptied the record, so this entry comes from the second call.
  EXPECT_EQ(window_->take(), std::vector<std::string>{"background #1a2b3c"}) << "painted all the same";
  // One broken rule each: five digits, no "#", and a digit outside the hex range.
  for (const char* bad : {"#1a2b3", "1a2b3c", "#1a2b3g"}) {
    auto r = set({{"color", bad}});
    EXPECT_EQ(r.bytes, std::string("invalid color: ") + bad);
  }
}

}  // namespace
}  // namespace qv::desktop
