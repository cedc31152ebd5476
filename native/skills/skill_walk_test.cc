/*
 * Builds small folder trees in a temporary directory, walks them and compares the files taken and
 * the notes word for word. Each test creates its tree through file(), and walk() starts at the
 * skill folder with depth 0 and a fresh result. The order of both lists is part of what is
 * compared.
 */
#include "skills/skill_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace qv::skills {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMiB = 1024 * 1024;

class SkillWalk : public ::testing::Test {
 protected:
  fs::path skill() const { return dir_.path() / "skill"; }
  // A file of `size` bytes (sparse: sizes come from the listing).
  void file(const std::string& rel, std::uint64_t size = 1) const {
    const fs::path p = skill() / rel;
    // Creates the skill folder too, so a test that never calls file() has none.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << 'x';
    // Growing the one-byte file sets its reported size without writing the data, which keeps the
    // multi-megabyte cases cheap.
    fs::resize_file(p, size);
  }
  WalkResult walk() const {
    WalkResult out;
    scan_dir_limited(skill(), skill(), 0, out);
    return out;
  }
  static std::vector<std::string> rels(const WalkResult& w) {
    std::vector<std::string> out;
    for (const auto& f : w.files) out.push_back(f.rel);
    return out;
  }

  qv::testing::TempDir dir_{"qv-skill-walk"};
};

TEST_F(SkillWalk, TakesFilesAndFoldersInOneByteOrderDepthFirst) {
  for (const char* rel : {"b.md", "a/z.md", "B.md", "a/m/n.md", "a.md", "SKILL.md"}) file(rel, 3);
  const WalkResult w = walk();
  // The folder "a" sorts before "a.md" because names are compared level by level. Comparing whole
  // paths would put "a.md" first, since "." is a lower byte than "/".
  EXPECT_EQ(rels(w), (std::vector<std::string>{"B.md", "SKILL.md", "a/m/n.md", "a/z.md", "a.md", "b.md"}));
  // Six files of 3 bytes.
  EXPECT_EQ(w.total, 18u);
  EXPECT_TRUE(w.skipped.empty());
}

TEST_F(SkillWalk, FourHundredFilesAtMostWithOneNote) {
  // Starting at 1000 gives each name four digits, so byte order equals number order and the 400th
  // file is 1399.
  for (int i = 0; i < 450; ++i) file("f/" + std::to_string(1000 + i) + ".txt");
  const WalkResult w = walk();
  ASSERT_EQ(w.files.size(), 400u);
  EXPECT_EQ(w.files.back().rel, "f/1399.txt");
  EXPECT_EQ(w.skipped, std::vector<std::string>{"(file count limit reached; the rest were not included)"});
}

TEST_F(SkillWalk, ExactlyFourHundredFilesNeedNoNote) {
  // The loop ends with the last file, so the limit is reached but nothing is left to trip it.
  for (int i = 0; i < 400; ++i) file(std::to_string(1000 + i) + ".txt");
  const WalkResult w = walk();
  EXPECT_EQ(w.files.size(), 400u);
  EXPECT_TRUE(w.skipped.empty());
}

TEST_F(SkillWalk, SizeLimitsNoteWhatTheyLeaveOut) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::uint64_t>> files;
    std::vector<std::string> taken;
    std::vector<std::string> notes;
  };
  // In the last case four files make 28 MiB; a5 would make 35 and is noted, while b makes 29 and
  // is still taken.
  const std::vector<Case> cases = {
      {"a 9 MiB file", {{"big.bin", 9 * kMiB}, {"small.md", 10}}, {"small.md"},
       {"big.bin (9216KB, exceeds the per-file limit)"}},
      {"8 MiB exactly is taken", {{"edge.bin", 8 * kMiB}}, {"edge.bin"}, {}},
      {"five of 7 MiB, then 1 MiB",
       {{"a1", 7 * kMiB}, {"a2", 7 * kMiB}, {"a3", 7 * kMiB}, {"a4", 7 * kMiB}, {"a5", 7 * kMiB}, {"b", kMiB}},
       {"a1", "a2", "a3", "a4", "b"},
       {"a5 (total size limit reached)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, and files of the case before would count towards the limits.
    fs::remove_all(skill());
    for (const auto& [rel, size] : c.files) file(rel, size);
    const WalkResult w = walk();
    EXPECT_EQ(rels(w), c.taken);
    EXPECT_EQ(w.skipped, c.notes);
    EXPECT_LE(w.total, kWalkMaxTotalBytes);
  }
}

TEST_F(SkillWalk, LinksAreNotedAndNeverFollowed) {
  // Lies beside the skill folder, so its files can turn up only if a link is followed.
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside / "deep");
  std::ofstream(outside / "secret.txt") << "s";
  std::ofstream(outside / "deep" / "more.txt") << "m";
  file("SKILL.md");
  fs::create_directory_symlink(outside, skill() / "linked");
  fs::create_symlink(outside / "secret.txt", skill() / "secret.txt");
  const WalkResult w = walk();
  EXPECT_EQ(rels(w), std::vector<std::string>{"SKILL.md"});
  // Each link gets one note under its own name, and nothing from behind it appears.
  EXPECT_EQ(w.skipped, (std::vector<std::string>{"linked (symbolic link)", "secret.txt (symbolic link)"}));
}

TEST_F(SkillWalk, SkipsToolFoldersAndLitterSilentlyAndNotesSpecialFiles) {
  // "Node_Modules" differs from the skipped name in case and ".gitignore" only starts like ".git",
  // so both are taken.
  for (const char* rel : {".git/HEAD", "node_modules/x/index.js", "sub/__pycache__/m.pyc", ".vscode/settings.json",
                          ".DS_Store", "sub/Thumbs.db", "Node_Modules/kept.js", "sub/.gitignore"}) {
    file(rel);
  }
  // Opening a pipe to read would wait for a writer; the walk only asks lstat about it.
  ASSERT_EQ(::mkfifo((skill() / "pipe").c_str(), 0600), 0);
  const WalkResult w = walk();
  EXPECT_EQ(rels(w), (std::vector<std::string>{"Node_Modules/kept.js", "sub/.gitignore"}));
  EXPECT_EQ(w.skipped, std::vector<std::string>{"pipe (not a regular file)"});
}

TEST_F(SkillWalk, ReachesFiveFolderLevelsBelowTheRoot) {
  // The base is depth 0, so folder "5" has depth 5 and is still listed. Folder "6" has depth 6 and
  // is passed over without a note.
  file("1/2/3/4/5/five.md");
  file("1/2/3/4/5/6/six.md");
  EXPECT_EQ(rels(walk()), std::vector<std::string>{"1/2/3/4/5/five.md"});
}

TEST_F(SkillWalk, AMissingFolderWalksEmpty) {
  // The skill folder was never created; its listing fails and counts as empty.
  const WalkResult w = walk();
  EXPECT_TRUE(w.files.empty());
  EXPECT_TRUE(w.skipped.empty());
}

}  // namespace
}  // namespace qv::skills
