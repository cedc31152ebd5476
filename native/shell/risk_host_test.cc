// The shell policy through the real test host: run_shell refuses what
// shell_policy rates above the approved risk, before anything runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/risk_cases_test.h"
#include "testing/cmd_host_client.h"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;
using boost::json::object;

std::string args(const object& o) { return boost::json::serialize(o); }

class RiskHost : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace = host.home() / "proj";
    fs::create_directories(workspace);
  }
  object policy(const Case& c) {
    // run_shell needs a workspace, so both are asked with one.
    object a{{"command", c.command}, {"workspace", workspace.string()}};
    if (c.cwd) a["cwd"] = *c.cwd == "__HOME__" ? host.home().string() : *c.cwd;
    if (c.level == 2) a["sandbox"] = object{{"mode", "full"}};
    if (c.level == 0) a["sandbox"] = object{{"mode", "readOnly"}};
    return a;
  }
  qv::testing::CmdHost host;
  fs::path workspace;
};

TEST_F(RiskHost, CommandSubstitutionNeedsApprovalAndNeverRuns) {
  auto marker = workspace / "pwned";
  auto command = "echo $(touch " + marker.string() + ")";
  for (int i = 0; i < 2; ++i) {
    object a{{"runId", "sub" + std::to_string(i)}, {"command", command}, {"workspace", workspace.string()}};
    if (i == 1) a["approvedRisk"] = "read";
    auto error = host.error_of(host.call("run_shell", args(a)));
    EXPECT_EQ(error.rfind("APPROVAL_REQUIRED: Approval required (writes inside the workspace): ", 0), 0u) << error;
    EXPECT_NE(error.find("The command has not run."), std::string::npos) << error;
  }
  EXPECT_FALSE(fs::exists(marker));
}

// For every new row, run_shell approved one level below the policy's rating
// gives exactly the refusal that the policy's answer describes.
TEST_F(RiskHost, RunShellAgreesWithShellPolicy) {
  static const std::vector<std::string> kLevels = {"read", "write", "escalated", "critical"};
  static const std::map<std::string, std::string> kLabels = {{"write", "writes inside the workspace"},
                                                             {"escalated", "leaves the sandbox"},
                                                             {"critical", "critical"}};
  int n = 0;
  for (const auto& c : kHiddenCases) {
    SCOPED_TRACE(c.command);
    auto p = host.answer(host.call("shell_policy", args(policy(c))));
    ASSERT_TRUE(p.at("ok").as_bool()) << boost::json::serialize(p);
    const auto& answer = p.at("result").as_object();
    std::string risk(answer.at("risk").as_string());
    if (risk == "read") continue;
    auto level = std::find(kLevels.begin(), kLevels.end(), risk) - kLevels.begin();
    object run = policy(c);
    run["runId"] = "agree" + std::to_string(n++);
    run["approvedRisk"] = kLevels[level - 1];
    std::string reasons;
    for (const auto& h : p.at("result").at("hits").as_array()) {
      if (!reasons.empty()) reasons += "; ";
      reasons += std::string(h.as_string());
    }
    if (reasons.empty()) reasons = std::string(p.at("result").at("reason").as_string());
    auto error = host.error_of(host.call("run_shell", args(run)));
    EXPECT_EQ(error.rfind("APPROVAL_REQUIRED: Approval required (" + kLabels.at(risk) + "): " + reasons + ". ", 0), 0u)
        << error;
  }
  EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace qv::shell
