#include "web/guarded_http.h"

#include <gtest/gtest.h>

namespace qv::web {
namespace {

struct ChainCase {
  std::vector<std::string> descriptions;
  std::string expected;
};

class ErrorChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ErrorChainTest, JoinsDistinctDescriptions) {
  EXPECT_EQ(error_chain_text(GetParam().descriptions), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ErrorChainTest,
    ::testing::Values(
        ChainCase{{"Connection refused"}, "request failed: Connection refused"},
        ChainCase{{"error sending request: Connection refused", "Connection refused"},
                  "request failed: error sending request: Connection refused"},
        ChainCase{{"error sending request", "", "tcp connect error", "Connection refused"},
                  "request failed: error sending request \u2190 tcp connect error \u2190 Connection refused"},
        ChainCase{{"a timeout", "timeout"}, "request failed: a timeout"}, ChainCase{{}, "request failed: "}));

TEST(MbTextTest, OneDecimalAndWhole) {
  EXPECT_EQ(mb_one_decimal(15'000'000), "14.3");
  EXPECT_EQ(mb_one_decimal(1), "0.0");
  EXPECT_EQ(mb_one_decimal(33'554'433), "32.0");
  EXPECT_EQ(mb_whole(kDefaultCap), "10");
  EXPECT_EQ(mb_whole(0), "0");
  EXPECT_EQ(mb_whole(kLargestCap), "32");
}

}  // namespace
}  // namespace qv::web
