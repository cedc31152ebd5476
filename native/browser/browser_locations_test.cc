#include "browser/browser_locations.h"

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qv::browser {
namespace {

namespace fs = std::filesystem;
using qv::testing::ScopedEnv;
using qv::testing::TempDir;

class BrowserLocations : public ::testing::Test {
 protected:
  fs::path exe(const std::string& dir, const std::string& name, const std::string& body = "#!/bin/sh\nexit 0\n") {
    return tmp_.write(dir + "/" + name, body, 0755);
  }
  TempDir tmp_{"qv-browser-loc"};
  ScopedEnv home_{"HOME", tmp_.path().string()};
};

TEST_F(BrowserLocations, FirstCandidateInOrderOnePerKind) {
  exe("a", "chromium");
  exe("b", "microsoft-edge");
  exe("b", "google-chrome");
  exe("b", "chromium-browser");
  ScopedEnv path("PATH", (tmp_ / "a").string() + ":relative/dir:" + (tmp_ / "b").string());
  EXPECT_EQ(find_browser_executable(), tmp_ / "b/google-chrome");
  std::vector<std::string> kinds;
  for (const auto& f : installed_browsers()) kinds.push_back(f.kind + "=" + f.path.filename().string());
  EXPECT_EQ(kinds, (std::vector<std::string>{"chrome=google-chrome", "edge=microsoft-edge", "chromium=chromium"}));
}

TEST_F(BrowserLocations, SnapConfinedBrowsersAreSkipped) {
  exe("snap/bin", "google-chrome");
  fs::create_directories(tmp_ / "bin");
  exe("wrap", "microsoft-edge", "#!/bin/sh\nexec /snap/bin/microsoft-edge \"$@\"\n");
  exe("wrap", "chromium");
  ScopedEnv path("PATH", (tmp_ / "wrap").string());
  EXPECT_TRUE(is_snap_confined(tmp_ / "wrap/microsoft-edge"));
  EXPECT_FALSE(is_snap_confined(tmp_ / "wrap/chromium"));
  EXPECT_EQ(find_browser_executable(), tmp_ / "wrap/chromium");
  ScopedEnv none("PATH", (tmp_ / "bin").string());
  EXPECT_EQ(find_browser_executable(), std::nullopt);
}

}  // namespace
}  // namespace qv::browser
