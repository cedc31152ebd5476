/*
 * Checks how GithubTokenCache finds, accepts and remembers a token, using shell scripts that stand
 * in for gh. The fixture points PATH at a temporary directory, and each test writes a script there
 * before it asks a cache for the token. Scripts that append to a shared log let a test count how
 * often gh was started. Time limits are tested on a manual clock, the rest on the system clock.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>

#include "core/clock.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "web/github_api.h"

namespace qv::web {
namespace {

using qv::testing::ScopedEnv;
using qv::testing::TempDir;

// A `gh` on a PATH of its own, with no token variables set.
class GithubTokenTest : public ::testing::Test {
 protected:
  void fake_gh(const std::string& body) { dir_.write("bin/gh", "#!/bin/sh\n" + body + "\n", 0755); }
  // Counts the lines that scripts append to the log. A log that was never written reads as empty
  // and gives 0.
  int starts() const {
    std::ifstream in(dir_ / "starts");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return static_cast<int>(std::count(all.begin(), all.end(), '\n'));
  }
  std::string log() const { return (dir_ / "starts").string(); }

  // Must stay the first member, because path_ and home_ are built from it and members are
  // initialized in declaration order.
  TempDir dir_{"qv-gh-token"};
  // Only bin is on PATH, so scripts have to use shell built-ins or full paths such as /bin/sleep.
  ScopedEnv path_{"PATH", (dir_ / "bin").string()};
  ScopedEnv home_{"HOME", dir_.path().string()};
  ScopedEnv gh_token_{"GH_TOKEN", nullptr};
  ScopedEnv github_token_{"GITHUB_TOKEN", nullptr};
};

struct GhCase {
  std::string name;
  std::string script;
  std::optional<std::string> token;
};

class GhOutputTest : public GithubTokenTest, public ::testing::WithParamInterface<GhCase> {};

TEST_P(GhOutputTest, TakesOnlyAWellFormedTokenFromASuccessfulRun) {
  fake_gh(GetParam().script);
  GithubTokenCache cache(core::system_clock());
  EXPECT_EQ(cache.token(), GetParam().token);
}

// The 19 and 20 byte cases stand on either side of the length limit. The exit_one and killed cases
// print a good token, so only the exit status can refuse them. The first script prints nothing
// unless its arguments match exactly.
INSTANTIATE_TEST_SUITE_P(
    Outputs, GhOutputTest,
    ::testing::Values(
        GhCase{"good", R"([ "$*" = "auth token --hostname github.com" ] && echo "  gho_0123456789abcdefghij  ")",
               "gho_0123456789abcdefghij"},
        GhCase{"nineteen_bytes", "echo gho_0123456789abcde", std::nullopt},
        GhCase{"twenty_bytes", "echo gho_0123456789abcdef", "gho_0123456789abcdef"},
        GhCase{"inner_space", "echo gho_0123456789 abcdefghij", std::nullopt},
        GhCase{"exit_one", "echo gho_0123456789abcdefghij; exit 1", std::nullopt},
        GhCase{"killed", "echo gho_0123456789abcdefghij; kill -9 $$", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(GithubTokenTest, EnvironmentComesFirstAndIsTrimmed) {
  fake_gh("echo x >> " + log() + "; echo gho_0123456789abcdefghij");
  {
    // A blank GH_TOKEN counts as absent, so the lookup falls through to GITHUB_TOKEN.
    ScopedEnv blank("GH_TOKEN", " \t ");
    ScopedEnv second("GITHUB_TOKEN", "  from-github-token \n");
    GithubTokenCache cache(core::system_clock());
    EXPECT_EQ(cache.token(), "from-github-token");
    // Kept for the process's life, whatever the environment says later.
    ScopedEnv changed("GITHUB_TOKEN", "other");
    EXPECT_EQ(cache.token(), "from-github-token");
  }
  // Three letters are enough here, since the 20 byte minimum applies only to what gh prints.
  ScopedEnv first("GH_TOKEN", "tok");
  GithubTokenCache cache(core::system_clock());
  EXPECT_EQ(cache.token(), "tok");
  EXPECT_EQ(starts(), 0);
}

TEST_F(GithubTokenTest, AHangingGhIsKilledAfterFiveSeconds) {
  // With exec, sleep keeps the shell's process id, so the number in the pid file names the process
  // that must end.
  fake_gh("echo $$ > " + (dir_ / "pid").string() + "; exec /bin/sleep 300");
  core::ManualClock clock;
  GithubTokenCache cache(clock);
  const auto before = clock.steady_now();
  EXPECT_EQ(cache.token(), std::nullopt);
  EXPECT_GE(clock.steady_now() - before, std::chrono::seconds(5));
  std::ifstream in(dir_ / "pid");
  pid_t pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  // Signal 0 only tests whether the process exists. A killed child that nobody has waited for
  // still exists, so this also requires it to have been reaped.
  EXPECT_NE(::kill(pid, 0), 0) << "gh still runs";
}

TEST_F(GithubTokenTest, AMissIsRememberedForSixHundredSeconds) {
  fake_gh("echo x >> " + log() + "; exit 1");
  core::ManualClock clock;
  GithubTokenCache cache(clock);
  EXPECT_EQ(cache.token(), std::nullopt);
  EXPECT_EQ(cache.token(), std::nullopt);
  clock.advance(std::chrono::seconds(599));
  EXPECT_EQ(cache.token(), std::nullopt);
  EXPECT_EQ(starts(), 1);
  // This brings the clock to at least 601 s after the miss, past the window, so the next call runs
  // the new script.
  clock.advance(std::chrono::seconds(2));
  fake_gh("echo x >> " + log() + "; echo gho_0123456789abcdefghij");
  EXPECT_EQ(cache.token(), "gho_0123456789abcdefghij");
  EXPECT_EQ(cache.token(), "gho_0123456789abcdefghij");
  EXPECT_EQ(starts(), 2);
}

}  // namespace
}  // namespace qv::web
