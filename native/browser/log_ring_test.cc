#include "browser/log_ring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::browser {
namespace {

struct RedactCase {
  const char* name;
  std::string in;
  std::string out;
};

class RedactSecrets : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactSecrets, MasksOnlyTheSecretPart) { EXPECT_EQ(redact_secrets(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Table, RedactSecrets,
    ::testing::Values(
        RedactCase{"BearerKeepsHeaderAndNextWord", "Authorization: Bearer abc.def-ghi next",
                   "Authorization: Bearer [REDACTED] next"},
        RedactCase{"QueryValueUpToAmpersand", "GET /cb?x=1&access_token=s3cr3t&y=2",
                   "GET /cb?x=1&access_token=[REDACTED]&y=2"},
        RedactCase{"KeyKeepsItsCase", "Password=hunter2", "Password=[REDACTED]"},
        RedactCase{"UnderscoreIsNoBoundary", "client_secret=abc", "client_secret=abc"},
        RedactCase{"BraceIsSkippedWithTheValue", "{token=abc}", "{token=[REDACTED]"},
        RedactCase{"KeyAtTheEnd", "retry with token=", "retry with token=[REDACTED]"},
        RedactCase{"FifteenKeyCharsStay", "sk-abcdefghijklmno", "sk-abcdefghijklmno"},
        RedactCase{"SixteenKeyCharsGo", "key sk-abcdefghijklmnop!", "key sk-[REDACTED]!"},
        RedactCase{"PrefixInsideAWord", "task-0123456789abcdef", "task-[REDACTED]"},
        RedactCase{"UpperCasePrefixIsWrittenLower", "SK-ABCDEFGHIJKLMNOPQ", "sk-[REDACTED]"},
        RedactCase{"NonAsciiBearerTokenUpToTerminator", "bearer tökén€x,rest", "bearer [REDACTED],rest"},
        RedactCase{"EachTerminatorEndsAValue", "sig=a#b session=c)d passwd=e'f", "sig=[REDACTED]#b session=[REDACTED])d passwd=[REDACTED]'f"},
        RedactCase{"NonAsciiTextUnchanged", "naïve 日本語 text", "naïve 日本語 text"},
        RedactCase{"LongerKeyWins", "?refresh_token=r&id_token=i", "?refresh_token=[REDACTED]&id_token=[REDACTED]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogRing, KeepsTheNewest200AndReadsSinceAMark) {
  LogRing ring;
  for (int i = 1; i <= 201; ++i) ring.push("line " + std::to_string(i));
  EXPECT_EQ(ring.size(), 200u);
  // The first line went; 201 were pushed in all.
  EventsArgs everything;
  everything.limit = 1000;
  auto all = ring.read(everything);
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front(), "line 2");
  EXPECT_EQ(all.back(), "line 201");

  EXPECT_TRUE(ring.entries_since(201, 201).empty());
  EXPECT_TRUE(ring.entries_since(5, 9).empty()) << "a mark above the total is no range";
  auto three = ring.entries_since(201, 198);
  EXPECT_EQ(three, (std::vector<std::string>{"line 199", "line 200", "line 201"}));
}

TEST(LogRing, EntriesSinceGivesTheNewest20OfWhatIsStillHeld) {
  LogRing ring;
  for (int i = 1; i <= 250; ++i) ring.push("l" + std::to_string(i));
  auto got = ring.entries_since(250, 0);
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got.front(), "l231");
  EXPECT_EQ(got.back(), "l250");
}

struct ReadCase {
  const char* name;
  const char* pattern;  // nullptr: none
  std::int64_t limit;   // -1: none
  std::vector<std::string> want;
};

class LogRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(LogRead, FiltersAndLimits) {
  LogRing ring;
  for (const char* l : {"[log] Hello World", "[error] ÉCOLE fermée", "200 Document https://a.test/",
                        "[log] hello again", "[warn] İstanbul"}) {
    ring.push(l);
  }
  EventsArgs args;
  if (GetParam().pattern) args.pattern = GetParam().pattern;
  if (GetParam().limit >= 0) args.limit = static_cast<std::uint64_t>(GetParam().limit);
  EXPECT_EQ(ring.read(args), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogRead,
    ::testing::Values(ReadCase{"CapitalsMatchAnyCase", "HELLO", -1, {"[log] Hello World", "[log] hello again"}},
                      ReadCase{"UnicodeLowerCase", "école", -1, {"[error] ÉCOLE fermée"}},
                      ReadCase{"FullLowerCaseOfDottedI", "İSTANBUL", -1, {"[warn] İstanbul"}},
                      ReadCase{"EmptyPatternIsNoFilter", "", 2, {"[log] hello again", "[warn] İstanbul"}},
                      ReadCase{"LimitZero", nullptr, 0, {}},
                      ReadCase{"NoMatch", "zzz", -1, {}},
                      ReadCase{"PlainSubstringNotRegex", "a.test", -1, {"200 Document https://a.test/"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogRing, LimitKeepsTheNewestMatchesAndClearEmptiesEverything) {
  LogRing ring;
  for (int i = 1; i <= 10; ++i) ring.push("match " + std::to_string(i));
  ring.push("other");
  EventsArgs args;
  args.pattern = "MATCH";
  args.limit = 3;
  args.clear = true;
  auto got = ring.read(args);
  EXPECT_EQ(got, (std::vector<std::string>{"match 8", "match 9", "match 10"}));
  EXPECT_EQ(ring.size(), 0u) << "clear empties matching and non-matching lines";
  EXPECT_TRUE(ring.read(EventsArgs{}).empty());
}

}  // namespace
}  // namespace qv::browser
