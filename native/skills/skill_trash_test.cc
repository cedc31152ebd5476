/*
 * Checks how the trash time is read from a folder name, then runs the purge on real folders under
 * a temporary home. The fixture gives each folder a name and a modification time that can
 * disagree, which shows which of the two decided. Time is a fixed number passed to the purge, so
 * the outcomes do not depend on the day the tests run.
 */
#include "skills/skill_trash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/temp_home.h"

namespace qv::skills {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kTrashed = 1'700'000'000;

struct NameCase {
  const char* name;
  // Compared as an optional, so a row with no time fails if the parser finds one.
  std::optional<std::int64_t> seconds;  // none: the folder's own time decides
};

TEST(TrashNames, CarryTheSecondsOfTheMove) {
  const std::vector<NameCase> cases = {
      {"demo-1700000000", kTrashed},
      {"demo-1700000000-2", kTrashed},
      {"build-2024-1700000000", kTrashed},
      {"x-1700000000-12", kTrashed},
      {"v-99-1700000000", kTrashed},
      {"odd", std::nullopt},
      {"demo-1700000000-99", kTrashed},
      // Not a counter the move writes: the last group is the time.
      {"demo-1700000000-100", 100},
      {"demo-1700000000-1", 1},
      {"demo-1700000000-07", 7},
      // A counter with nothing before it is the time.
      {"demo-5", 5},
      {"trailing-", std::nullopt},
      {"-1700000000", std::nullopt},
      {"demo-99999999999999999999", std::nullopt},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(trash_name_seconds(c.name), c.seconds) << c.name;
  }
}

class TrashPurge : public ::testing::Test {
 protected:
  fs::path trash() const { return home_.app_home() / "skills" / ".trash"; }
  // A trashed folder whose own modification time is `mtime`.
  fs::path trashed(const std::string& name, std::int64_t mtime) const {
    const fs::path dir = trash() / name;
    fs::create_directories(dir);
    // Adding an entry changes the folder's modification time, so this has to come before
    // utimensat.
    std::ofstream(dir / "SKILL.md") << "x";
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    // Sets access and modification time alike; a failure is reported here, since the ages tested
    // below would then be wrong.
    EXPECT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
    return dir;
  }

  // The purges below pass a null host, so HOME has to lead them to the folder that trash() names.
  qv::testing::TempHome home_{"qv-skill-trash"};
};

TEST_F(TrashPurge, AgesEachEntryByItsTrashNameElseByItsFolder) {
  // With seven days kept the cutoff is 1700864000 - 604800 = 1700259200, which is later than
  // kTrashed.
  const std::int64_t now = kTrashed + 10 * kDay;
  const std::int64_t year_ago = now - 365 * kDay;
  // Trashed today, last changed a year ago: stays the full retention.
  const fs::path today = trashed("fresh-" + std::to_string(now - 60), year_ago);
  // If the "2" were read as the time, this folder would date from 1970 and be removed.
  const fs::path today_again = trashed("fresh-" + std::to_string(now - 60) + "-2", year_ago);
  // Trashed ten days ago, changed just now: goes with a week's retention.
  const fs::path old = trashed("stale-" + std::to_string(kTrashed), now);
  // The folder's own time is now, so it goes only if the name is what decides.
  const fs::path old_counted = trashed("stale-" + std::to_string(kTrashed) + "-3", now);
  // No seconds in the name: the folder's time decides.
  const fs::path named_odd_old = trashed("odd", year_ago);
  // One day old by its folder's time, hence inside the seven days.
  const fs::path named_odd_new = trashed("even", now - kDay);

  auto removed = purge_skill_trash(nullptr, 7, now);
  ASSERT_TRUE(removed) << removed.error();
  // The three are both "stale" folders and "odd".
  EXPECT_EQ(*removed, 3u);
  EXPECT_TRUE(fs::exists(today));
  EXPECT_TRUE(fs::exists(today_again));
  EXPECT_TRUE(fs::exists(named_odd_new));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(old_counted));
  EXPECT_FALSE(fs::exists(named_odd_old));
}

TEST_F(TrashPurge, ZeroDaysRemovesWhatWasTrashedBeforeNowAndLeavesFilesAndLinks) {
  // With zero days kept the cutoff equals now, so an entry one second older goes.
  const std::int64_t now = kTrashed + 100;
  trashed("a-" + std::to_string(now - 1), now - 1);
  // Its name carries exactly the cutoff and the comparison is strict, so it stays although its
  // folder's time is a day old.
  const fs::path this_second = trashed("b-" + std::to_string(now), now - kDay);
  std::ofstream(trash() / "loose-1.txt") << "file";
  const fs::path target = home_ / "elsewhere";
  fs::create_directories(target);
  // The name "link-1" carries second 1, far before the cutoff, so only the folder check keeps the
  // link.
  fs::create_directory_symlink(target, trash() / "link-1");

  auto removed = purge_skill_trash(nullptr, 0, now);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 1u);
  EXPECT_TRUE(fs::exists(this_second));
  EXPECT_TRUE(fs::exists(trash() / "loose-1.txt"));
  EXPECT_TRUE(fs::is_symlink(trash() / "link-1"));
  // The folder behind the link must survive as well.
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(TrashPurge, NoTrashPurgesNothingAndAnUnrepresentableCutoffIsRefused) {
  // No trash folder has been created yet, and that counts as success with nothing removed.
  auto none = purge_skill_trash(nullptr, 30, kTrashed);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, 0u);

  // Carries second 1, so a purge with an ordinary cutoff would remove it.
  trashed("keep-1", 0);
  // The first value is one day more than the largest the range check accepts; the second is the
  // largest 64-bit number, whose product in seconds would wrap.
  for (std::uint64_t days : {std::uint64_t{106'751'991'167'301}, ~std::uint64_t{0}}) {
    auto r = purge_skill_trash(nullptr, days, kTrashed);
    ASSERT_FALSE(r) << days;
    EXPECT_EQ(r.error(), "INVALID_ARGUMENT: retention days out of range");
  }
  EXPECT_TRUE(fs::exists(trash() / "keep-1")) << "a refused purge removes nothing";
  // Far back but representable: nothing is that old.
  auto far = purge_skill_trash(nullptr, 1'000'000'000, kTrashed);
  ASSERT_TRUE(far) << far.error();
  // The cutoff is 1700000000 - 86400000000000, a negative second, and the folder's second 1 lies
  // after it.
  EXPECT_EQ(*far, 0u);
}

}  // namespace
}  // namespace qv::skills
