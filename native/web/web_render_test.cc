#include "web/web_render.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qv::web {
namespace {

namespace fs = std::filesystem;
using qv::testing::ScopedEnv;
using qv::testing::TempDir;

// A stand-in browser on a PATH of its own; it records its arguments.
class RenderWithFakeBrowser : public ::testing::Test {
 protected:
  void browser(const std::string& body) {
    dir_.write("bin/chromium", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> " + (dir_ / "args").string() + "; done\n" +
                                   body + "\n",
               0755);
  }
  std::vector<std::string> args() const {
    std::ifstream in(dir_ / "args");
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  bool no_profile_left() const { return fs::is_empty(dir_ / "tmp"); }

  TempDir dir_{"qv-render"};
  ScopedEnv path_{"PATH", (dir_ / "bin").string()};
  ScopedEnv home_{"HOME", dir_.path().string()};
  ScopedEnv tmp_{"TMPDIR", [this] {
                   fs::create_directories(dir_ / "tmp");
                   return (dir_ / "tmp").string();
                 }()};
  ScopedEnv p1_{"https_proxy", nullptr}, p2_{"HTTPS_PROXY", nullptr}, p3_{"http_proxy", nullptr},
      p4_{"HTTP_PROXY", nullptr}, p5_{"all_proxy", nullptr}, p6_{"ALL_PROXY", nullptr};
};

TEST_F(RenderWithFakeBrowser, PassesTheArgumentsInOrderAndAnswersTheOutputAsPrinted) {
  browser("echo '  <html><body>hi</body></html>  '; exit 3");
  auto r = web_render_dom("http://11.0.0.1/page");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "  <html><body>hi</body></html>  \n");
  auto a = args();
  ASSERT_GE(a.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 4),
            (std::vector<std::string>{"--headless=new", "--disable-gpu", "--no-first-run", "--no-default-browser-check"}));
  EXPECT_TRUE(a[4].starts_with("--user-data-dir=" + (dir_ / "tmp/quorvik-render-").string())) << a[4];
  EXPECT_EQ(a[5], "--virtual-time-budget=8000");
  EXPECT_EQ(a[6], "--timeout=25000");
  EXPECT_TRUE(a[7].starts_with("--proxy-server=http://127.0.0.1:")) << a[7];
  EXPECT_EQ(a[8], "--proxy-bypass-list=<-loopback>");
  EXPECT_EQ(a[9], "--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
  EXPECT_EQ(a[a.size() - 2], "--dump-dom");
  EXPECT_EQ(a.back(), "https://11.0.0.1/page");
  EXPECT_EQ(a.size() == 13, ::geteuid() == 0);
  EXPECT_TRUE(no_profile_left());
}

TEST_F(RenderWithFakeBrowser, BlankOutputIsAnEmptyPage) {
  browser("printf ' \\n\\t '");
  EXPECT_EQ(web_render_dom("https://11.0.0.1/").error(), "headless render returned an empty page");
  EXPECT_TRUE(no_profile_left());
}

TEST_F(RenderWithFakeBrowser, ABrowserThatHangsIsEndedAtTheLimit) {
  browser("echo $$ > " + (dir_ / "pid").string() + "; exec /bin/sleep 300");
  core::ManualClock clock;
  RenderOptions o;
  o.clock = &clock;
  const auto start = clock.steady_now();
  EXPECT_EQ(web_render_dom("https://11.0.0.1/", o).error(), "headless render timed out");
  EXPECT_GE(clock.steady_now() - start, std::chrono::seconds(40));
  std::ifstream in(dir_ / "pid");
  pid_t pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_TRUE(no_profile_left());
}

TEST_F(RenderWithFakeBrowser, RefusalsComeBeforeTheBrowserIsLookedFor) {
  EXPECT_EQ(web_render_dom("https://11.0.0.1/").error(),
            "NOT_SUPPORTED: no Chrome / Edge / Chromium installed for headless rendering");
  browser("echo '<html></html>'");
  EXPECT_EQ(web_render_dom("http://127.0.0.1:8080/").error(),
            "SANDBOX_DENIED: refusing to access a non-public address: 127.0.0.1. This tool only reads public web pages.");
  EXPECT_EQ(web_render_dom("ftp://11.0.0.1/").error(), "INVALID_ARGUMENT: only http/https are supported, got ftp");
  EXPECT_TRUE(args().empty());
  EXPECT_TRUE(no_profile_left());
}

}  // namespace
}  // namespace qv::web
