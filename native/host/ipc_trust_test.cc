/*
 * Exercises the request verdicts, command names and invoke keys, and also the command-line parser.
 * The verdict cases run as one parameterised suite against a fixed key, while the remaining tests
 * call the functions directly.
 */
#include "host/ipc_trust.h"

#include <gtest/gtest.h>

#include "host/launch_args.h"

namespace qv::host {
namespace {

constexpr const char* kKey = "k3y";

struct TrustCase {
  const char* name;
  IpcRequestFacts facts;
  IpcVerdict verdict;
};

class IpcTrust : public ::testing::TestWithParam<TrustCase> {};

TEST_P(IpcTrust, Judges) { EXPECT_EQ(judge_ipc_request(GetParam().facts, kKey), GetParam().verdict); }

// A std::string because the facts store an owned origin, and one case appends a slash to it.
const std::string kApp(kAppOrigin);

// Each refused POST or GET case changes a single fact of the accepted first case, so a failure
// points at one rule. "key_prefix" is stopped by the length comparison. The two OPTIONS cases
// carry no key and differ only in origin, which shows that the origin is judged before the method.
INSTANTIATE_TEST_SUITE_P(
    Requests, IpcTrust,
    ::testing::Values(
        TrustCase{"main_view_app_origin_key", {"POST", kApp, "k3y", true}, IpcVerdict::Call},
        TrustCase{"wrong_key", {"POST", kApp, "k3z", true}, IpcVerdict::Refuse},
        TrustCase{"key_prefix", {"POST", kApp, "k3", true}, IpcVerdict::Refuse},
        TrustCase{"no_key", {"POST", kApp, std::nullopt, true}, IpcVerdict::Refuse},
        TrustCase{"other_view", {"POST", kApp, "k3y", false}, IpcVerdict::Refuse},
        TrustCase{"preview_origin", {"POST", std::string("quorvikpreview://localhost"), "k3y", true}, IpcVerdict::Refuse},
        TrustCase{"opaque_origin", {"POST", std::string("null"), "k3y", true}, IpcVerdict::Refuse},
        TrustCase{"origin_with_slash", {"POST", kApp + "/", "k3y", true}, IpcVerdict::Refuse},
        TrustCase{"no_origin", {"POST", std::nullopt, "k3y", true}, IpcVerdict::Refuse},
        TrustCase{"web_origin", {"POST", std::string("https://evil.example"), "k3y", true}, IpcVerdict::Refuse},
        TrustCase{"get", {"GET", kApp, "k3y", true}, IpcVerdict::Refuse},
        TrustCase{"preflight_from_app", {"OPTIONS", kApp, std::nullopt, true}, IpcVerdict::Preflight},
        TrustCase{"preflight_elsewhere", {"OPTIONS", std::string("https://evil.example"), std::nullopt, true},
                  IpcVerdict::Refuse}),
    [](const auto& info) { return std::string(info.param.name); });

// Two empty keys would compare equal, so this passes only through the explicit check for an empty
// expected key.
TEST(IpcTrust, AnEmptyExpectedKeyAdmitsNothing) {
  EXPECT_EQ(judge_ipc_request({"POST", kApp, "", true}, ""), IpcVerdict::Refuse);
}

// "/" leaves an empty name once the leading slash is dropped, and "/a/b" still contains a slash
// after that.
TEST(CommandFromPath, DecodesPluginNames) {
  EXPECT_EQ(command_from_path("/plugin%3Astore%7Cload"), "plugin:store|load");
  EXPECT_EQ(command_from_path("/get_app_urls"), "get_app_urls");
  EXPECT_FALSE(command_from_path("/"));
  EXPECT_FALSE(command_from_path("/a/b"));
}

// 32 random bytes written as hex give 64 characters.
TEST(InvokeKey, IsFreshAndLong) {
  const std::string a = new_invoke_key(), b = new_invoke_key();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
}

// The first list fails for want of --automation, the second for want of a value. In the third, the
// upper-case scheme still counts as a deep link and keeps its spelling, while "other" is skipped
// without an error.
TEST(LaunchArgs, ServiceOriginOnlyWithAutomation) {
  EXPECT_FALSE(parse_launch_args({"--service-origin", "http://127.0.0.1:1"}));
  EXPECT_FALSE(parse_launch_args({"--automation", "--service-origin"}));
  auto a = parse_launch_args({"--automation", "--service-origin", "http://127.0.0.1:1", "QUORVIK://x/y", "other"});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->service_origin, "http://127.0.0.1:1");
  EXPECT_EQ(a->deep_links, std::vector<std::string>{"QUORVIK://x/y"});
}

// Near misses are not errors: parsing succeeds and the flag stays false.
TEST(LaunchArgs, AutostartMustMatchExactly) {
  for (const char* other : {"--Autostart", "autostart", "--autostart=1", "-autostart"}) {
    EXPECT_FALSE(parse_launch_args({other})->autostart) << other;
  }
  EXPECT_TRUE(parse_launch_args({"--autostart"})->autostart);
}

}  // namespace
}  // namespace qv::host
