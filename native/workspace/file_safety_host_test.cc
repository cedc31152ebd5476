// Workspace confinement through symbolic links, folders swapped for links
// while writing, special files in a file's place, full disks and leftover
// temporary files, through the real test host with real trees.
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "testing/cmd_host_client.h"
#include "workspace/search_test_support.h"

namespace qv::workspace {
namespace {

namespace fs = std::filesystem;
using boost::json::array;
using boost::json::object;
using testing::TempTree;

std::string args(const object& o) { return boost::json::serialize(o); }

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

array bytes_of(std::string_view s) {
  array a;
  for (unsigned char c : s) a.push_back(c);
  return a;
}

object edit_args(const std::string& path, const std::string& old_s, const std::string& new_s, bool dry) {
  return {{"path", path},         {"oldString", old_s}, {"newString", new_s},  {"replaceAll", false},
          {"dryRun", dry},        {"keepChars", 4000},  {"previewChars", 4000}};
}

// <tmp>/ws is the workspace; <tmp>/dotrc sits beside it and <tmp>/other is a
// folder outside it with <tmp>/victim.txt beside that.
class Confinement : public ::testing::Test {
 public:
  void SetUp() override {
    t.mkdir("ws");
    t.mkdir("other");
    t.write("dotrc", "rc of the user");
    t.write("victim.txt", "victim");
    ws = t.path("ws");
  }
  object roots() const { return {{"workspaceRoots", array{ws}}}; }
  boost::json::object answer(const std::string& cmd, const object& o) { return host.answer(host.call(cmd, args(o))); }
  boost::json::value ok(const std::string& cmd, const object& o) {
    auto a = answer(cmd, o);
    EXPECT_TRUE(a.at("ok").as_bool()) << cmd << ": " << boost::json::serialize(a);
    return a.contains("result") ? a.at("result") : boost::json::value();
  }
  std::string error(const std::string& cmd, const object& o) { return host.error_of(host.call(cmd, args(o))); }

  TempTree t;
  std::string ws;
  qv::testing::CmdHost host;
};

struct LinkLayout {
  const char* name;
  std::function<void(const TempTree&)> make;  // makes ws/<entry>
  const char* entry;                          // the link written through, below ws
  const char* victim;                         // where the kernel really lands, below the tree
  friend void PrintTo(const LinkLayout& l, std::ostream* os) { *os << l.name; }
};

struct Use {
  const char* name;
  // Runs the command on the path and answers its error text.
  std::function<std::string(Confinement&, const std::string& path)> run;
  const char* refusal;  // the text before the path
  friend void PrintTo(const Use& u, std::ostream* os) { *os << u.name; }
};

const LinkLayout kLayouts[] = {
    {"dot_link_then_dotdot",
     [](const TempTree& t) {
       t.symlink(".", "ws/up");
       t.symlink("up/../dotrc", "ws/rc");
     },
     "rc", "dotrc"},
    {"outside_folder_then_dotdot",
     [](const TempTree& t) {
       t.symlink(t.path("other"), "ws/sub");
       t.symlink("sub/../victim.txt", "ws/evil");
     },
     "evil", "victim.txt"},
};

const Use kUses[] = {
    {"write",
     [](Confinement& c, const std::string& p) {
       object o = c.roots();
       o["path"] = p;
       o["contents"] = bytes_of("owned");
       return c.error("workspace_write_bytes", o);
     },
     "OUTSIDE_WORKSPACE: path is outside the workspace: "},
    {"edit",
     [](Confinement& c, const std::string& p) {
       object o = edit_args(p, "victim", "owned", false);
       o["workspaceRoots"] = array{c.ws};
       return c.error("workspace_edit_text", o);
     },
     "OUTSIDE_WORKSPACE: path is outside the workspace: "},
    {"read_lines",
     [](Confinement& c, const std::string& p) {
       return c.error("workspace_read_lines", {{"path", p}, {"confineTo", array{c.ws}}});
     },
     "OUTSIDE_WORKSPACE: path is outside the allowed folders: "},
    {"read_bytes",
     [](Confinement& c, const std::string& p) {
       return c.error("workspace_read_bytes", {{"path", p}, {"confineTo", array{c.ws}}});
     },
     "OUTSIDE_WORKSPACE: path is outside the allowed folders: "},
    {"baseline_restore",
     [](Confinement& c, const std::string& p) {
       auto cap = c.ok("baseline_capture", {{"conversationId", "c1"}, {"path", p}, {"budgetBytes", 0}});
       object o = c.roots();
       o["snapshot"] = cap.at("snapshot");
       o["path"] = p;
       return c.error("baseline_restore", o);
     },
     "OUTSIDE_WORKSPACE: path is outside the workspace: "},
    {"hook_append",
     [](Confinement& c, const std::string& p) {
       return c.error("hooks_append_line", {{"path", p}, {"line", "owned"}, {"workspaceRoot", c.ws}});
     },
     "OUTSIDE_WORKSPACE: append_log path is outside the workspace: "},
};

class LinkEscape : public Confinement, public ::testing::WithParamInterface<std::tuple<LinkLayout, Use>> {};

TEST_P(LinkEscape, IsRefusedAndNothingOutsideChanges) {
  const auto& [layout, use] = GetParam();
  layout.make(t);
  const std::string victim_before = slurp(t.path(layout.victim));
  const std::string path = t.path(std::string("ws/") + layout.entry);
  EXPECT_EQ(use.run(*this, path), std::string(use.refusal) + path);
  EXPECT_EQ(slurp(t.path(layout.victim)), victim_before);
  EXPECT_TRUE(fs::is_symlink(path));
}

INSTANTIATE_TEST_SUITE_P(Layouts, LinkEscape, ::testing::Combine(::testing::ValuesIn(kLayouts), ::testing::ValuesIn(kUses)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Links that stay inside the workspace, however they are spelled, are written
// through and stay links.
TEST_F(Confinement, LinksInsideTheWorkspaceWriteThroughAndStayLinks) {
  t.write("ws/notes/real.txt", "one");
  t.symlink(".", "ws/up");
  t.symlink("up/notes/real.txt", "ws/via_dot");
  t.mkdir("ws/docs");
  t.symlink("../notes/real.txt", "ws/docs/rel");
  const std::string real = t.path("ws/notes/real.txt");

  object w = roots();
  w["path"] = t.path("ws/via_dot");
  w["contents"] = bytes_of("two");
  EXPECT_EQ(ok("workspace_write_bytes", w), boost::json::value(3));
  EXPECT_EQ(slurp(real), "two");

  object e = edit_args(t.path("ws/docs/rel"), "two", "three", false);
  e["workspaceRoots"] = array{ws};
  EXPECT_EQ(ok("workspace_edit_text", e).at("status"), "ok");
  EXPECT_EQ(slurp(real), "three");

  EXPECT_EQ(ok("workspace_read_lines", {{"path", t.path("ws/docs/rel")}, {"confineTo", array{ws}}}).at("content"),
            "1\u2192three");
  ASSERT_TRUE(ok("hooks_append_line", {{"path", t.path("ws/via_dot")}, {"line", "four"}, {"workspaceRoot", ws}}).is_null());
  EXPECT_EQ(slurp(real), "threefour\n");
  for (const char* link : {"ws/via_dot", "ws/docs/rel"}) EXPECT_TRUE(fs::is_symlink(t.path(link))) << link;
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path("ws/notes")), {}), 1) << "no temporary file left";
}

// A folder flipped between a real folder and a link to the outside while
// writes go into it: every write lands inside or is refused.
TEST_F(Confinement, AFolderSwappedForALinkWhileWritingNeverLeadsOut) {
  t.mkdir("ws/d");
  t.symlink(t.path("other"), "ws/spare");
  std::atomic<bool> stop{false};
  std::atomic<int> flips{0};
  std::thread flipper([&] {
    while (!stop.load()) {
      if (::renameat2(AT_FDCWD, t.path("ws/d").c_str(), AT_FDCWD, t.path("ws/spare").c_str(), RENAME_EXCHANGE) == 0)
        ++flips;
    }
  });
  int landed = 0, refused = 0;
  constexpr int kWrites = 3000, kBatch = 50;
  for (int done = 0; done < kWrites; done += kBatch) {
    std::vector<int> ids;
    for (int i = 0; i < kBatch; ++i) {
      object o = roots();
      o["path"] = t.path("ws/d/f" + std::to_string(done + i) + ".txt");
      o["contents"] = bytes_of("x");
      ids.push_back(host.call("workspace_write_bytes", args(o)));
    }
    for (int id : ids) {
      auto a = host.answer(id);
      ASSERT_TRUE(a.contains("ok"));
      if (a.at("ok").as_bool()) ++landed;
      else ++refused;
    }
  }
  stop = true;
  flipper.join();
  EXPECT_GT(flips.load(), 0);
  EXPECT_EQ(landed + refused, kWrites);
  EXPECT_TRUE(fs::is_empty(t.path("other"))) << "a write landed outside the workspace";
}

// Special files in a file's place: a FIFO nobody writes and a link to
// /dev/zero. Each call answers a clear error at once, and the lane and the
// pool go on serving.
TEST_F(Confinement, SpecialFilesAnswerAClearErrorAtOnce) {
  ASSERT_EQ(::mkfifo(t.path("ws/pipe").c_str(), 0600), 0);
  t.symlink("/dev/zero", "ws/zero");
  const std::string pipe = t.path("ws/pipe"), zero = t.path("ws/zero");
  const std::string fifo_text = "INVALID_ARGUMENT: not a regular file (a named pipe): ";
  const std::string zero_text = "INVALID_ARGUMENT: not a regular file (a character device): ";
  ok("get_app_urls", {});  // the host is up before the clock starts
  struct Case {
    std::string cmd;
    object o;
    std::string expected;
  };
  object write = roots();
  write["path"] = pipe;
  write["contents"] = bytes_of("x");
  object edit_pipe = edit_args(pipe, "a", "b", false);
  object edit_zero = edit_args(zero, "a", "b", true);
  const std::vector<Case> cases = {
      {"workspace_read_text", {{"path", pipe}, {"maxBytes", 100}}, fifo_text + pipe},
      {"workspace_read_text", {{"path", zero}, {"maxBytes", std::uint64_t{1} << 40}}, zero_text + zero},
      {"workspace_read_lines", {{"path", pipe}}, fifo_text + pipe},
      {"workspace_read_lines", {{"path", zero}, {"offset", 1}, {"limit", 10}}, zero_text + zero},
      {"workspace_read_lines", {{"path", pipe}, {"confineTo", array{ws}}}, fifo_text + pipe},
      {"workspace_edit_text", edit_pipe, fifo_text + pipe},
      {"workspace_edit_text", edit_zero, zero_text + zero},
      {"workspace_write_bytes", write, fifo_text + pipe},
      {"hooks_append_line", {{"path", pipe}, {"line", "x"}}, "failed to open the log file: " + fifo_text + pipe},
      {"hooks_append_line", {{"path", zero}, {"line", "x"}}, "failed to open the log file: " + zero_text + zero},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const std::string got = error(c.cmd, c.o);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(1)) << c.cmd << " " << args(c.o);
    EXPECT_EQ(got, c.expected) << c.cmd;
  }
  EXPECT_TRUE(ok("get_app_urls", {}).is_object());
  EXPECT_EQ(ok("workspace_file_size", {{"path", t.path("dotrc")}}), boost::json::value(14));
}

// A temporary file left by a killed write is removed by the next write to the
// same target; one that a running write still holds (locked) is kept.
TEST_F(Confinement, TheNextWriteRemovesALeftoverTemporaryFile) {
  t.write("ws/f.txt", "old");
  t.write("ws/.f.txt.qvtmp-Ab12Cd", "half a write");
  t.write("ws/.f.txt.qvtmp-Zz99Yy", "a write in progress");
  t.write("ws/.g.txt.qvtmp-Ab12Cd", "another file's");
  int held = ::open(t.path("ws/.f.txt.qvtmp-Zz99Yy").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  object o = roots();
  o["path"] = t.path("ws/f.txt");
  o["contents"] = bytes_of("new");
  ok("workspace_write_bytes", o);
  ::close(held);
  EXPECT_EQ(slurp(t.path("ws/f.txt")), "new");
  EXPECT_FALSE(fs::exists(t.path("ws/.f.txt.qvtmp-Ab12Cd")));
  EXPECT_TRUE(fs::exists(t.path("ws/.f.txt.qvtmp-Zz99Yy")));
  EXPECT_TRUE(fs::exists(t.path("ws/.g.txt.qvtmp-Ab12Cd")));
}

// A nearly full tmpfs in a private mount namespace. Files that must be
// rewritten in place (several hard links; a folder the host may not write)
// keep their old content whole when the new content does not fit, and take
// the new content exactly once it does.
struct FullCase {
  const char* name;
  bool hard_link;
  bool read_only_folder;
  friend void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }
};

class FullDisk : public ::testing::TestWithParam<FullCase> {
 protected:
  void SetUp() override {
    old_ns_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount("tmpfs", t.root().c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0) << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(t.root().c_str(), MNT_DETACH);
    if (old_ns_ >= 0) {
      ::setns(old_ns_, CLONE_NEWNS);
      ::close(old_ns_);
    }
  }
  // Takes every free block of the file system.
  void fill() {
    int fd = ::open(t.path("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    off_t size = 0;
    for (off_t step = 1 << 20; step >= 4096; step /= 2) {
      while (::fallocate(fd, 0, size, step) == 0) size += step;
    }
    ::close(fd);
  }

  TempTree t;
  int old_ns_ = -1;
  bool mounted_ = false;
};

TEST_P(FullDisk, AnInPlaceWriteThatDoesNotFitKeepsTheOldContent) {
  const FullCase& c = GetParam();
  const std::string old_content(8192, 'o');
  t.write("ws/d/f.txt", old_content);
  if (c.hard_link) {
    ASSERT_EQ(::link(t.path("ws/d/f.txt").c_str(), t.path("ws/d/twin.txt").c_str()), 0);
  }
  if (c.read_only_folder) {
    ASSERT_EQ(::chmod(t.path("ws/d").c_str(), 0555), 0);
  }
  // Without the power to write any folder the host sees the read-only folder
  // as a user would.
  std::vector<std::string> launcher;
  if (c.read_only_folder) launcher = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"};
  qv::testing::CmdHost host({}, {}, launcher);
  fill();
  auto inode = [&] {
    struct stat st {};
    ::stat(t.path("ws/d/f.txt").c_str(), &st);
    return st.st_ino;
  };
  const ino_t before = inode();

  const std::string path = t.path("ws/d/f.txt");
  auto write = [&](const std::string& content) {
    object o{{"path", path}, {"contents", bytes_of(content)}, {"workspaceRoots", array{t.path("ws")}}};
    return host.answer(host.call("workspace_write_bytes", args(o)));
  };
  auto refused = write(std::string(256 * 1024, 'n'));
  ASSERT_FALSE(refused.at("ok").as_bool());
  EXPECT_EQ(refused.at("error").as_string(), "No space left on device (os error 28)");
  EXPECT_EQ(slurp(path), old_content);
  if (c.hard_link) {
    EXPECT_EQ(slurp(t.path("ws/d/twin.txt")), old_content);
  }

  ASSERT_EQ(::unlink(t.path("filler").c_str()), 0);
  auto longer = write(std::string(256 * 1024, 'n'));
  EXPECT_TRUE(longer.at("ok").as_bool()) << boost::json::serialize(longer);
  EXPECT_EQ(slurp(path), std::string(256 * 1024, 'n'));
  auto shorter = write("short");
  EXPECT_TRUE(shorter.at("ok").as_bool()) << boost::json::serialize(shorter);
  EXPECT_EQ(slurp(path), "short");
  if (c.hard_link) {
    EXPECT_EQ(slurp(t.path("ws/d/twin.txt")), "short");
  }
  // Rewritten in place where it must be, renamed over where it may be.
  EXPECT_EQ(inode() == before, c.hard_link || c.read_only_folder);
  ::chmod(t.path("ws/d").c_str(), 0755);
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path("ws/d")), {}), c.hard_link ? 2 : 1) << "no temporary file";
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDisk,
                         ::testing::Values(FullCase{"several_links", true, false},
                                           FullCase{"read_only_folder", false, true},
                                           FullCase{"renamed_over", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::workspace
