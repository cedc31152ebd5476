/*
 * Exercises the file helpers of core/fs.h, mostly against real files on disk. Each fixture test
 * gets a fresh folder from Tree; the aliases AtomicWrite, Roots, Purge and TouchFile only give
 * that one fixture different suite names. Several errors are compared as whole strings, so
 * rewording them in the library fails a test. Two tests change process-wide state (the umask, or
 * the file size limit and its signal) and put it back before they check the write's result.
 */
#include "core/fs.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace qv::core {
namespace {

namespace fs = std::filesystem;

class Tree : public ::testing::Test {
 protected:
  Tree() {
    std::string tmpl = (fs::temp_directory_path() / "qv-fs-XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs the writable buffer of tmpl.
    root_ = ::mkdtemp(tmpl.data());
    // The temporary folder may itself be reached through a link. Tests compare p() with resolved
    // paths, so root_ must be free of links.
    root_ = fs::canonical(root_).string();
  }
  ~Tree() override { fs::remove_all(root_); }
  std::string p(const std::string& rel) const { return root_ + "/" + rel; }
  void put(const std::string& rel, const std::string& s) const {
    fs::create_directories(fs::path(p(rel)).parent_path());
    std::ofstream(p(rel), std::ios::binary) << s;
  }
  // A missing file reads as an empty string, just like an empty one.
  std::string get(const std::string& rel) const {
    std::ifstream in(p(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Counts direct children only, dot files included, so a leftover temporary file shows up in the
  // number.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(root_), {})); }
  std::string root_;
};

using AtomicWrite = Tree;

TEST_F(AtomicWrite, KeepsModeAndLinksAndLeavesNoTemporaryFile) {
  put("a.sh", "old");
  ASSERT_EQ(::chmod(p("a.sh").c_str(), 0740), 0);
  fs::create_symlink("a.sh", p("l.sh"));
  // The write follows l.sh to a.sh and renames the temporary file over a.sh, so the link itself
  // survives.
  ASSERT_TRUE(write_file_atomic(p("l.sh"), "new content").ok());
  EXPECT_TRUE(fs::is_symlink(p("l.sh")));
  EXPECT_EQ(get("a.sh"), "new content");
  struct stat st;
  ASSERT_EQ(::stat(p("a.sh").c_str(), &st), 0);
  // The temporary file is created with 0600; the old mode has to be copied onto it before the
  // rename.
  EXPECT_EQ(st.st_mode & 07777, 0740u);
  EXPECT_EQ(entries(), 2u);

  // A link chain through a relative folder link, to a file not there yet.
  fs::create_directory(p("real"));
  fs::create_directory_symlink("real", p("dirlink"));
  fs::create_symlink("dirlink/fresh.txt", p("chain"));
  ASSERT_TRUE(write_file_atomic(p("chain"), "x").ok());
  EXPECT_EQ(get("real/fresh.txt"), "x");
  EXPECT_TRUE(fs::is_symlink(p("chain")));
}

TEST_F(AtomicWrite, NewFilesFollowTheUmaskAndParentsAreCreated) {
  // 0666 & ~027 is 0640, the mode expected below. The old mask returns before the first ASSERT,
  // which would leave the function early.
  mode_t old = ::umask(027);
  auto r = write_file_atomic(p("x/y/z.txt"), "z");
  ::umask(old);
  ASSERT_TRUE(r.ok()) << r.error();
  struct stat st;
  ASSERT_EQ(::stat(p("x/y/z.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(AtomicWrite, APrivateModeAppliesToNewFilesOnly) {
  put("old.json", "{}");
  ASSERT_EQ(::chmod(p("old.json").c_str(), 0644), 0);
  ASSERT_TRUE(write_file_atomic(p("old.json"), "[]", 0600).ok());
  ASSERT_TRUE(write_file_atomic(p("new.json"), "[]", 0600).ok());
  struct stat st;
  ASSERT_EQ(::stat(p("old.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(p("new.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicWrite, HardLinkedFilesAreRewrittenInPlace) {
  put("h1", "one");
  ASSERT_EQ(::link(p("h1").c_str(), p("h2").c_str()), 0);
  // With a link count of 2 the file is rewritten in place. A rename would give h1 a new inode and
  // leave "one" in h2.
  ASSERT_TRUE(write_file_atomic(p("h1"), "two").ok());
  EXPECT_EQ(get("h2"), "two");
}

TEST_F(AtomicWrite, AFailedWriteLeavesTheOldContentWhole) {
  put("keep.txt", "precious");
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Passing the size limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with EFBIG instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit drops, so the process may raise it again afterwards.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = write_file_atomic(p("keep.txt"), "much longer than four bytes");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r.error(), "File too large (os error 27)");
  EXPECT_EQ(get("keep.txt"), "precious");
  // The failed write has unlinked its temporary file, so keep.txt is alone.
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(write_file_atomic(p("dir-target"), "x").ok(), true);
  fs::create_directory(p("folder"));
  EXPECT_EQ(write_file_atomic(p("folder"), "x").error(), "Is a directory (os error 21)");
}

using Roots = Tree;

TEST_F(Roots, ContainmentIsByWholeComponentsAfterResolvingLinks) {
  EXPECT_TRUE(path_inside("/ws/a", "/ws"));
  EXPECT_TRUE(path_inside("/ws", "/ws/"));
  // A plain string prefix test would accept this one; "ws2" and "ws" differ as components.
  EXPECT_FALSE(path_inside("/ws2/a", "/ws"));
  fs::create_directory(p("ws"));
  fs::create_directory(p("other"));
  fs::create_directory_symlink(p("other"), p("ws/out"));
  const std::vector<std::string> roots{p("ws")};
  // Folders that do not exist yet are appended to the resolved part, so the check needs no
  // existing target and creates nothing.
  EXPECT_TRUE(check_write_roots(p("ws/new/deep.txt"), roots, false).ok());
  // The link resolves to other/x.txt, outside the root, while the message shows the path as given.
  EXPECT_EQ(check_write_roots(p("ws/out/x.txt"), roots, false).error(),
            "OUTSIDE_WORKSPACE: path is outside the workspace: " + p("ws/out/x.txt"));
  EXPECT_TRUE(check_write_roots(p("ws/out/x.txt"), roots, true).ok());
  EXPECT_TRUE(check_write_roots(p("anything"), std::nullopt, false).ok());
  // A file link inside the workspace that leads out is judged by its target.
  put("other/t.txt", "t");
  fs::create_symlink(p("other/t.txt"), p("ws/t.txt"));
  EXPECT_FALSE(check_write_roots(p("ws/t.txt"), roots, false).ok());
  EXPECT_EQ(*resolve_for_write(p("ws/out/missing/f")), p("other/missing/f"));
}

TEST_F(Roots, DirHandleKnowsWhereItReallyIs) {
  fs::create_directory(p("d"));
  fs::create_directory_symlink(p("d"), p("l"));
  auto h = DirHandle::open(p("l"));
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->real_path(), p("d"));
  EXPECT_EQ(DirHandle::open(p("missing")).error(), "No such file or directory (os error 2)");
}

using Purge = Tree;

TEST_F(Purge, RemovesOnlyOldFilesWithThePrefix) {
  put("old", "");
  put(".upload-old", "");
  put("young", "");
  fs::create_directory(p("olddir"));
  // Sets access and modification time back by s seconds. The ASSERT leaves only the lambda, not
  // the test.
  auto age = [&](const std::string& rel, long long s) {
    struct timeval tv[2];
    ::gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec -= s;
    tv[1] = tv[0];
    ASSERT_EQ(::utimes(p(rel).c_str(), tv), 0);
  };
  age("old", 31 * 86400);
  age(".upload-old", 2 * 86400);
  age("young", 29 * 86400);
  age("olddir", 40 * 86400);
  // "old" is well past 24 hours but lacks the prefix, so it must survive this call.
  purge_older_than(root_, std::chrono::hours(24), ".upload-");
  EXPECT_FALSE(fs::exists(p(".upload-old")));
  EXPECT_TRUE(fs::exists(p("old")));
  // With a limit of 30 days, the 31-day file goes and the 29-day file stays; the 40-day folder
  // stays because it is not a file.
  purge_older_than_days(root_, 30);
  EXPECT_FALSE(fs::exists(p("old")));
  EXPECT_TRUE(fs::exists(p("young")));
  EXPECT_TRUE(fs::exists(p("olddir")));
  purge_older_than_days(p("nonexistent"), 1);  // no folder: nothing happens
}

TEST(Names, TrimUnicodeWhiteSpaceAndChecks) {
  EXPECT_EQ(trim_unicode_white_space("\u3000 a b\u00A0\n"), "a b");
  EXPECT_EQ(trim_unicode_white_space("\u200B"), "\u200B");  // zero width space is no White_Space
  // A byte that is not valid UTF-8 counts as content and is kept.
  EXPECT_EQ(trim_unicode_white_space(" \xFF "), "\xFF");
  EXPECT_EQ(*is_valid_file_name(" n.txt "), "n.txt");
  // The message quotes the name untrimmed, hence the two spaces after the colon and the one at the
  // end.
  EXPECT_EQ(is_valid_file_name(" a/b ").error(), "INVALID_ARGUMENT: invalid attachment file name:  a/b ");
  EXPECT_EQ(is_valid_slug("a_b").error(), "INVALID_ARGUMENT: invalid upload id: a_b");
  EXPECT_EQ(io_error_text(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qv::core

namespace qv::core {
namespace {

using TouchFile = Tree;

TEST_F(TouchFile, CreatesOrEmptiesAndNeverFollowsALink) {
  ASSERT_TRUE(touch_file(p("new")));
  EXPECT_TRUE(fs::is_regular_file(p("new")));
  put("full", "old contents");
  ASSERT_TRUE(touch_file(p("full")));
  EXPECT_EQ(get("full"), "");
  put("target", "kept");
  fs::create_symlink(p("target"), p("link"));
  auto linked = touch_file(p("link"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), io_error_text(ELOOP));
  // Shows that the refused call did not truncate the file behind the link.
  EXPECT_EQ(get("target"), "kept");
  EXPECT_EQ(touch_file(p("missing/dir/file")).error(), io_error_text(ENOENT));
}

}  // namespace
}  // namespace qv::core
