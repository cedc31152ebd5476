#include "desktop/crash_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "testing/temp_home.h"

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

CrashRecord rec(std::uint64_t at, std::string webview, std::string kind, std::optional<std::string> detail = {},
               std::optional<std::uint64_t> beat = {}) {
  return {at, std::move(webview), std::move(kind), std::move(detail), beat};
}

struct LineCase {
  std::string line;
  std::optional<CrashRecord> want;
};

class CrashLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CrashLine, Reads) { EXPECT_EQ(parse_crash_record_line(GetParam().line), GetParam().want) << GetParam().line; }

INSTANTIATE_TEST_SUITE_P(
    Lines, CrashLine,
    ::testing::Values(
        LineCase{R"({"webview":"main","kind":"render_exited","atMs":5,"extra":1})", rec(5, "main", "render_exited")},
        LineCase{R"({"atMs":5,"webview":"x","kind":"y","detail":null})", rec(5, "x", "y")},
        LineCase{R"( {"atMs":7,"webview":"m","kind":"k","detail":"d","beatAgoMs":3} )",
                 rec(7, "m", "k", "d", 3)},
        LineCase{R"({"atMs":5,"webview":"main"})", std::nullopt},
        LineCase{R"({"atMs":5.5,"webview":"main","kind":"k"})", std::nullopt},
        LineCase{R"({"atMs":-1,"webview":"main","kind":"k"})", std::nullopt},
        LineCase{R"({"atMs":5,"webview":"main","kind":"k","kind":"j"})", std::nullopt},
        LineCase{R"({"atMs":5,"webview":"main","kind":"k"} x)", std::nullopt}, LineCase{"", std::nullopt},
        LineCase{"[1]", std::nullopt}));

TEST(CrashRecordJson, KeysInOrderAndAbsentFieldsLeftOut) {
  EXPECT_EQ(write_crash_record_json(rec(5, "main", "render_exited", std::nullopt, 950)),
            R"({"atMs":5,"webview":"main","kind":"render_exited","beatAgoMs":950})");
  EXPECT_EQ(write_crash_record_json(rec(1, "a\"b", "k", "reason=crashed exit=0x00000001")),
            R"({"atMs":1,"webview":"a\"b","kind":"k","detail":"reason=crashed exit=0x00000001"})");
}

TEST(BlackboxPath, SanitisesEachCharacterOnce) {
  qv::testing::TempHome home("qv-blackbox");
  EXPECT_EQ(blackbox_path("main")->filename(), "blackbox-main.json");
  EXPECT_EQ(blackbox_path("a b/\xc3\xbc")->filename(), "blackbox-a_b__.json");
}

class CrashLog : public ::testing::Test {
 protected:
  qv::testing::TempHome home_{"qv-crash-log"};
  core::ManualClock clock_;
};

TEST_F(CrashLog, BlackboxKeepsScenesUpToSixtyFourKibibytes) {
  const std::string fits(kMaxBlackboxBytes, 'a'), over(kMaxBlackboxBytes + 1, 'b');
  blackbox_put("over", over, clock_);
  EXPECT_FALSE(fs::exists(*blackbox_path("over")));
  EXPECT_FALSE(webview_beat("over")) << "no heartbeat for an ignored scene";
  blackbox_put("fits", fits, clock_);
  EXPECT_EQ(read(*blackbox_path("fits")), fits);
  EXPECT_EQ(webview_beat("fits"), clock_.now_ms());
  EXPECT_FALSE(fs::exists(blackbox_path("fits")->string() + ".tmp"));
}

TEST_F(CrashLog, TakeAnswersTheLastFiftyReadableRecordsOnce) {
  fs::create_directories(*logs_dir());
  {
    std::ofstream log(*crash_log_path());
    for (int i = 0; i < 30; ++i) log << write_crash_record_json(rec(static_cast<std::uint64_t>(i), "main", "k")) << "\n";
    log << "\n{broken\n";
    for (int i = 30; i < 60; ++i) log << write_crash_record_json(rec(static_cast<std::uint64_t>(i), "main", "k")) << "\r\n";
  }
  blackbox_put("main", R"({"v":1})", clock_);
  auto first = crash_scene_take("main").as_object();
  const auto& records = first.at("records").as_array();
  ASSERT_EQ(records.size(), 50u);
  EXPECT_EQ(records.front().at("atMs").to_number<std::uint64_t>(), 10u);
  EXPECT_EQ(records.back().at("atMs").to_number<std::uint64_t>(), 59u);
  EXPECT_EQ(first.at("blackbox").as_string(), R"({"v":1})");
  EXPECT_FALSE(fs::exists(*crash_log_path()));
  auto second = crash_scene_take("main").as_object();
  EXPECT_TRUE(second.at("records").as_array().empty());
  EXPECT_EQ(second.at("blackbox").as_string(), R"({"v":1})") << "the scene stays";
  EXPECT_TRUE(crash_scene_take("other").as_object().at("blackbox").is_null());
}

TEST_F(CrashLog, RecordsCarryTheHeartbeatAge) {
  append_crash_record("silent", "gpu_exited", std::nullopt, clock_);
  blackbox_put("main", "{}", clock_);
  clock_.advance(std::chrono::milliseconds(950));
  append_crash_record("main", "render_exited", "reason=crashed exit=0x00000000", clock_);
  EXPECT_EQ(read(*crash_log_path()),
            write_crash_record_json(rec(clock_.now_ms() - 950, "silent", "gpu_exited")) + "\n" +
                write_crash_record_json(rec(clock_.now_ms(), "main", "render_exited", "reason=crashed exit=0x00000000", 950)) +
                "\n");
}

}  // namespace
}  // namespace qv::desktop
