#include "desktop/crash_guard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "desktop/crash_log.h"
#include "testing/temp_home.h"

namespace qv::desktop {
namespace {

using std::chrono::milliseconds;

// A guard on a manual clock that writes down what it asks of the view.
class Guard : public ::testing::Test {
 protected:
  // Each test uses a label of its own: reload history is process-wide.
  CrashGuard make(const std::string& label) {
    return CrashGuard(label, clock_,
                      {[this](const std::string& l) { actions_.push_back("cancel " + l); },
                       [this] { actions_.push_back("terminate"); },
                       [this](milliseconds d) { actions_.push_back("reload " + std::to_string(d.count())); }});
  }
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    std::ifstream in(*crash_log_path());
    for (std::string line; std::getline(in, line);) out.push_back(parse_crash_record_line(line)->kind);
    return out;
  }

  qv::testing::TempHome home_{"qv-guard"};
  core::ManualClock clock_;
  std::vector<std::string> actions_;
};

TEST_F(Guard, ASecondUnresponsiveReportWithinAMinuteEndsAndReloads) {
  auto guard = make("hang");
  guard.on_unresponsive();
  EXPECT_TRUE(actions_.empty()) << "a first report is only recorded";
  clock_.advance(milliseconds(59'999));
  guard.on_unresponsive();
  EXPECT_EQ(actions_, (std::vector<std::string>{"cancel hang", "terminate", "reload 0"}));
  EXPECT_EQ(kinds(), (std::vector<std::string>{"render_unresponsive_once", "render_unresponsive"}));
  // The process we ended reports its end: nothing more happens.
  guard.on_process_ended(WebProcessEnd::EndedByUs);
  EXPECT_EQ(actions_.size(), 3u);
  EXPECT_EQ(kinds().size(), 2u);
}

TEST_F(Guard, ReportsAMinuteApartAreBothFirstReports) {
  auto guard = make("slow");
  guard.on_unresponsive();
  clock_.advance(milliseconds(60'000));
  guard.on_unresponsive();
  EXPECT_TRUE(actions_.empty());
  EXPECT_EQ(kinds(), (std::vector<std::string>{"render_unresponsive_once", "render_unresponsive_once"}));
}

TEST_F(Guard, TheThirdReloadWithinAMinuteWaitsFifteenSeconds) {
  auto guard = make("crashy");
  for (int i = 0; i < 3; ++i) {
    guard.on_process_ended(WebProcessEnd::Crashed);
    clock_.advance(milliseconds(1'000));
  }
  clock_.advance(milliseconds(120'000));
  guard.on_process_ended(WebProcessEnd::MemoryLimit);
  EXPECT_EQ(actions_, (std::vector<std::string>{"cancel crashy", "reload 0", "cancel crashy", "reload 0", "cancel crashy",
                                                "reload 15000", "cancel crashy", "reload 0"}));
  std::ifstream in(*crash_log_path());
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(parse_crash_record_line(line)->detail, "reason=crashed exit=0x00000000");
  for (int i = 0; i < 3; ++i) std::getline(in, line);
  EXPECT_EQ(parse_crash_record_line(line)->detail, "reason=out_of_memory exit=0x00000000");
}

}  // namespace
}  // namespace qv::desktop
