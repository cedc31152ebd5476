/*
 * Runs the snapshot commands through the shared fixture and checks the results on disk under the
 * app home. The cases cover name trimming and overwriting, refused names, and pruning by age.
 */
#include "workspace/snapshot_files.h"

#include "workspace/file_test_support.h"

namespace qv::workspace {
namespace {

using testing::FileCommandsTest;
using testing::value;

using SnapshotFiles = FileCommandsTest;

TEST_F(SnapshotFiles, StoresUnderTheTrimmedNameAndAnswersThePath) {
  auto path = ok("tool_output_write_snapshot", {{"filename", "  tool-1.txt \t"}, {"contents", "full output"}});
  EXPECT_EQ(path, value(app_home() + "/tool-output/tool-1.txt"));
  std::ifstream in(path.as_string().c_str());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "full output");
  // This name equals the trimmed one above, so the same file is replaced; size 0 shows that none
  // of the earlier 11 bytes remain.
  ok("tool_output_write_snapshot", {{"filename", "tool-1.txt"}, {"contents", ""}});
  EXPECT_EQ(std::filesystem::file_size(path.as_string().c_str()), 0u);
  EXPECT_EQ(ok("webpage_write_snapshot", {{"filename", "page.md"}, {"contents", "x"}}),
            value(app_home() + "/webpages/page.md"));
}

TEST_F(SnapshotFiles, RefusesBadNamesAsGiven) {
  EXPECT_EQ(error("webpage_write_snapshot", {{"filename", "../x.txt"}, {"contents", ""}}),
            "INVALID_ARGUMENT: invalid attachment file name: ../x.txt");
  // The message has two spaces after the colon: its own separator and the name's leading space, so
  // the untrimmed name is reported.
  EXPECT_EQ(error("webpage_write_snapshot", {{"filename", " .hidden"}, {"contents", ""}}),
            "INVALID_ARGUMENT: invalid attachment file name:  .hidden");
  // Both names were refused before the folder was created.
  EXPECT_FALSE(std::filesystem::exists(app_home() + "/webpages"));
}

TEST_F(SnapshotFiles, PurgesFilesOlderThanSevenDaysInItsOwnFolder) {
  const std::string dir = app_home() + "/tool-output";
  ok("tool_output_write_snapshot", {{"filename", "old.txt"}, {"contents", "o"}});
  ok("tool_output_write_snapshot", {{"filename", "recent.txt"}, {"contents", "r"}});
  ok("webpage_write_snapshot", {{"filename", "other.txt"}, {"contents", "w"}});
  std::filesystem::create_directory(dir + "/sub");
  // Ages are in seconds, 86400 to a day, so 8 and 6 days fall on either side of the 7-day limit.
  age(dir + "/old.txt", 8 * 86400);
  age(dir + "/recent.txt", 6 * 86400);
  age(dir + "/sub", 30 * 86400);
  age(app_home() + "/webpages/other.txt", 8 * 86400);
  // This store triggers the pruning; the old subfolder and the old file in webpages must survive
  // it.
  ok("tool_output_write_snapshot", {{"filename", "new.txt"}, {"contents", "n"}});
  EXPECT_FALSE(std::filesystem::exists(dir + "/old.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/recent.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/sub"));
  EXPECT_TRUE(std::filesystem::exists(app_home() + "/webpages/other.txt"));
}

}  // namespace
}  // namespace qv::workspace
