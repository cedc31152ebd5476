#include "core/json.h"

#include <gtest/gtest.h>

namespace qv::core {
namespace {

TEST(JsonParse, RecordsRepeatedKeysWithTheirObjectAndKeepsTheLastValue) {
  auto r = parse_json(R"({"a":1,"a":2,"n":{"x":[{"q":1,"q":2}],"x":3},"s/t":{"k":0,"k":1}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->value.at("a").as_int64(), 2);
  EXPECT_TRUE(r->has_duplicate("", "a"));
  EXPECT_TRUE(r->has_duplicate("/n", "x"));
  EXPECT_TRUE(r->has_duplicate("/n/x/0", "q"));
  EXPECT_TRUE(r->has_duplicate("/s~1t", "k"));
  EXPECT_FALSE(r->has_duplicate("", "n"));
  EXPECT_EQ(r->duplicates.size(), 4u);
}

TEST(JsonParse, RejectsMalformedInputAndTrailingText) {
  EXPECT_FALSE(parse_json("{").ok());
  EXPECT_FALSE(parse_json("{} x").ok());
  EXPECT_FALSE(parse_json("").ok());
  EXPECT_TRUE(parse_json(" [1, 2] \n").ok());
}

TEST(JsonParse, KeepsIntegerKindsApart) {
  auto r = parse_json("[-1, 18446744073709551615, 18446744073709551616, 1.5]");
  ASSERT_TRUE(r.ok());
  const auto& a = r->value.as_array();
  EXPECT_TRUE(a[0].is_int64());
  EXPECT_TRUE(a[1].is_uint64());
  EXPECT_TRUE(a[2].is_double());
  EXPECT_TRUE(a[3].is_double());
}

struct DoubleCase {
  double value;
  const char* text;
};
class FormatDouble : public ::testing::TestWithParam<DoubleCase> {};
TEST_P(FormatDouble, ShortestRoundTripWithoutExponent) { EXPECT_EQ(format_double(GetParam().value), GetParam().text); }
INSTANTIATE_TEST_SUITE_P(Cases, FormatDouble,
                         ::testing::Values(DoubleCase{1280.0, "1280.0"}, DoubleCase{0.1, "0.1"},
                                           DoubleCase{1.5, "1.5"}, DoubleCase{-2.25, "-2.25"},
                                           DoubleCase{0.0, "0.0"}, DoubleCase{1e-7, "0.0000001"},
                                           DoubleCase{18446744073709551616.0, "18446744073709552000.0"},
                                           DoubleCase{123456.789, "123456.789"}));

TEST(JsonWrite, KeepsInsertionOrderAndEscapes) {
  json::object o;
  o["z"] = 1;
  o["a"] = "x\"\n\x01/é";
  o["d"] = 2.0;
  o["n"] = nullptr;
  o["l"] = json::array{true, -3, std::uint64_t{18446744073709551615ull}};
  EXPECT_EQ(to_json(o), R"({"z":1,"a":"x\"\n\u0001/é","d":2.0,"n":null,"l":[true,-3,18446744073709551615]})");
}

}  // namespace
}  // namespace qv::core
