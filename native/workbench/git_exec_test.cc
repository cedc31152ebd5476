#include "workbench/git_exec.h"

#include <gtest/gtest.h>

namespace qv::workbench {
namespace {

TEST(GitExecLimits, TimeLimitIsClampedOrDefaulted) {
  const std::vector<std::pair<std::optional<std::uint64_t>, std::uint64_t>> cases = {
      {std::nullopt, 20000}, {0, 500}, {100, 500}, {500, 500}, {7000, 7000}, {180000, 180000}, {1000000, 180000},
  };
  for (const auto& [requested, limit] : cases) EXPECT_EQ(git_time_limit(requested), limit) << requested.value_or(0);
}

// Options that only look like a refused one's abbreviation still run.
TEST(GitExecLimits, OrdinaryOptionsAreNotTakenForAbbreviations) {
  for (const char* arg : {"--oneline", "--exit-code", "--no-ext-diff", "--no-textconv", "--", "--raw", "--reverse",
                          "--stat", "--output-indicator-new=+", "-o", "--name-only", "--porcelain=v1", "e", "exec"}) {
    EXPECT_EQ(git_args_refusal({"log", arg}), std::nullopt) << arg;
  }
  for (const char* arg : {"--e", "--ex=1", "--exec-", "--u", "--upload", "--r=x", "--recei", "--o", "--out",
                          "--ext", "--ext-diff", "--t", "--textconv"}) {
    EXPECT_EQ(git_args_refusal({"log", arg}), std::string("INVALID_ARGUMENT: git: option not allowed here: ") + arg)
        << arg;
  }
}

}  // namespace
}  // namespace qv::workbench
