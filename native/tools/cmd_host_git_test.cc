// git_exec through the real test host, with real git in temporary
// repositories (and a fake git on PATH where git itself cannot misbehave on
// cue).
#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "testing/cmd_host_client.h"
#include "testing/temp_dir.h"

namespace {

using Host = qv::testing::CmdHost;
using qv::testing::TempDir;
namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A missing file reads as "", which take_markers uses as the sign that no program ran.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a bash script in `dir`; answers its exit status.
int sh(const fs::path& dir, const std::string& script) {
  // The script goes between single quotes, so it must not contain one itself; double quotes and $
  // reach the inner bash untouched. With -e the first failing command ends it. The value is the
  // wait status of std::system, so compare it with 0 only: an exit code of 1 arrives as 256.
  std::string cmd = "cd '" + dir.string() + "' && bash -ec '" + script + "' >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

// Builds the request, with `extra` spliced in as raw text before the closing brace. It therefore
// has to begin with a comma: ,"timeoutMs":100 turns {"root":"/r","args":["log"]} into
// {"root":"/r","args":["log"],"timeoutMs":100}.
std::string git_args(const fs::path& root, const json::array& args, const std::string& extra = "") {
  json::object o;
  o["root"] = root.string();
  o["args"] = args;
  std::string text = json::serialize(o);
  return text.insert(text.size() - 1, extra);
}

// A repository with one committed file "f" and a local identity.
void init_repo(const fs::path& dir) {
  // The local identity lets the commit succeed on a machine without a git configuration. The
  // branch name is fixed because HostileRepo later moves refs/heads/main by name. The assertion
  // returns from this helper only, so the calling test carries on after a failure.
  ASSERT_EQ(sh(dir, "git init -q -b main . && git config user.name T && git config user.email t@example.test && "
                    "echo one > f && git add f && git commit -q -m first"),
            0);
}

// Several cases would create the file "F" if git ran with them, so its absence at the end backs up
// the error texts. It is a different name from the committed "f".
TEST(GitExec, RefusalsNeverRunGit) {
  TempDir dir("qv-git-refuse");
  init_repo(dir);
  const std::string f = (dir / "F").string();
  struct Case {
    json::array args;
    std::string error;
  };
  // Git accepts shortened long options, so --upload-pa has to be refused like --upload-pack, and
  // --outp like --output. Both ways of giving a value are covered, "--opt=v" and "--opt v"; in the
  // second the error names the option alone. "Status" shows that subcommands are matched by case,
  // and a leading -c is judged as if it were the subcommand.
  const std::vector<Case> cases = {
      {{}, "INVALID_ARGUMENT: git: missing subcommand"},
      {{"gc"}, "INVALID_ARGUMENT: git: subcommand not allowed here: gc"},
      {{"Status"}, "INVALID_ARGUMENT: git: subcommand not allowed here: Status"},
      {{"-c", "core.pager=touch " + f, "status"}, "INVALID_ARGUMENT: git: subcommand not allowed here: -c"},
      {{"fetch", "--upload-pa=touch " + f}, "INVALID_ARGUMENT: git: option not allowed here: --upload-pa=touch " + f},
      {{"fetch", "origin", "--upload-pack=x"}, "INVALID_ARGUMENT: git: option not allowed here: --upload-pack=x"},
      {{"push", "--receive-pack", "v"}, "INVALID_ARGUMENT: git: option not allowed here: --receive-pack"},
      {{"push", "--rec=v"}, "INVALID_ARGUMENT: git: option not allowed here: --rec=v"},
      {{"push", "--exec=x"}, "INVALID_ARGUMENT: git: option not allowed here: --exec=x"},
      {{"push", "--exec"}, "INVALID_ARGUMENT: git: option not allowed here: --exec"},
      {{"log", "--exec-path"}, "INVALID_ARGUMENT: git: option not allowed here: --exec-path"},
      {{"log", "--exec-pathx"}, "INVALID_ARGUMENT: git: option not allowed here: --exec-pathx"},
      {{"diff", "HEAD", "--outp=" + f}, "INVALID_ARGUMENT: git: option not allowed here: --outp=" + f},
      {{"log", "-p", "--output=" + f}, "INVALID_ARGUMENT: git: option not allowed here: --output=" + f},
      {{"diff", "--ext-diff"}, "INVALID_ARGUMENT: git: option not allowed here: --ext-diff"},
      {{"show", "--textc", "HEAD:f"}, "INVALID_ARGUMENT: git: option not allowed here: --textc"},
  };
  Host h;
  for (const auto& c : cases) {
    EXPECT_EQ(h.error_of(h.call("git_exec", git_args(dir, c.args))), c.error) << json::serialize(c.args);
  }
  // Blank, empty, missing and "a file, not a folder" all get one answer, which repeats the root
  // exactly as it was sent, spaces included.
  for (const std::string& root : std::vector<std::string>{"   ", "", (dir / "missing").string(), (dir / "f").string()}) {
    json::object o{{"root", root}, {"args", json::array{"status"}}};
    EXPECT_EQ(h.error_of(h.call("git_exec", json::serialize(o))),
              "NOT_FOUND: git: working directory does not exist: " + root);
  }
  EXPECT_FALSE(fs::exists(f));
}

TEST(GitExec, AnswersOutputAndExitCodeOfRealGit) {
  TempDir dir("qv-git-real");
  TempDir plain("qv-git-plain");
  init_repo(dir);
  ASSERT_EQ(sh(dir, "echo two >> f && echo new > g"), 0);
  // The application's own GIT_DIR or index never redirects a run.
  Host h({}, {{"GIT_DIR", plain.path().string()}, {"GIT_INDEX_FILE", (plain / "index").string()},
              {"GIT_WORK_TREE", plain.path().string()}});
  auto a = h.answer(h.call("git_exec", git_args(dir, {"status", "--porcelain=v1"})));
  ASSERT_TRUE(a.at("ok").as_bool()) << json::serialize(a);
  const auto& r = a.at("result").as_object();
  EXPECT_EQ(r.at("stdout").as_string(), " M f\n?? g\n");
  EXPECT_EQ(r.at("stderr").as_string(), "");
  EXPECT_EQ(r.at("exitCode").as_int64(), 0);
  EXPECT_FALSE(r.at("truncated").as_bool());
  std::vector<std::string> keys;
  for (const auto& kv : r) keys.emplace_back(kv.key());
  // Boost.JSON iterates an object in insertion order, so this fixes the order of the members as
  // well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"stdout", "stderr", "exitCode", "durationMs", "truncated"}));

  // Not a repository: git's own failure is an answer.
  auto b = h.answer(h.call("git_exec", git_args(plain, {"status"}, R"(,"timeoutMs":0)")));
  ASSERT_TRUE(b.at("ok").as_bool()) << json::serialize(b);
  // 128 is git's exit code for a fatal error. The request also carried a timeoutMs of 0, which
  // evidently does not end the run at once, since git's own message arrives.
  EXPECT_EQ(b.at("result").at("exitCode").as_int64(), 128);
  EXPECT_NE(std::string(b.at("result").at("stderr").as_string()).find("not a git repository"), std::string::npos);

  // A subfolder of the repository works as a root.
  ASSERT_EQ(sh(dir, "mkdir -p sub"), 0);
  auto c = h.answer(h.call("git_exec", git_args(dir / "sub", {"rev-parse", "--show-toplevel"})));
  ASSERT_TRUE(c.at("ok").as_bool()) << json::serialize(c);
  // Git prints the resolved path of the top folder. The comparison holds even where /tmp is a
  // link, because TempDir makes its path canonical.
  EXPECT_EQ(c.at("result").at("stdout").as_string(), dir.path().string() + "\n");
}

// A repository whose own configuration names a program for every way git
// can run one while it is only being looked at. Each program leaves a
// marker line naming itself.
class HostileRepo : public ::testing::Test {
 protected:
  // Runs before each test, so every test gets a repository and tools of its own. The programs are
  // written first, then named in the configuration, and the hook is copied in last, after the
  // commit of the attributes, so that this commit does not run it.
  void SetUp() override {
    init_repo(dir);
    // The marker file lies beside the repository, not in it, where it would show up as an
    // untracked file.
    markers = dir.path().parent_path() / (dir.path().filename().string() + "-markers");
    // $0 is the path the program was started by, so each line tells which one ran.
    const std::string log = "echo $0 >> " + markers.string();
    tools.write("fsmonitor", "#!/bin/sh\n" + log + "\nexit 1\n", 0755);
    tools.write("extdiff", "#!/bin/sh\n" + log + "\nexit 0\n", 0755);
    // A textconv or clean program has to pass the content on, since git uses its output in place
    // of the file. Hence the cat in these two, while the others only leave their mark and exit.
    tools.write("textconv", "#!/bin/sh\n" + log + "\ncat \"$1\"\n", 0755);
    tools.write("clean", "#!/bin/sh\n" + log + "\ncat\n", 0755);
    tools.write("gpg", "#!/bin/sh\n" + log + "\nexit 1\n", 0755);
    tools.write("precommit", "#!/bin/sh\n" + log + "\nexit 0\n", 0755);
    const std::string t = tools.path().string();
    ASSERT_EQ(sh(dir, "echo \"f filter=mk diff=tc\" > .gitattributes && git add .gitattributes && "
                      "git commit -q -m attrs && "
                      "git config core.fsmonitor " + t + "/fsmonitor && "
                      "git config diff.external " + t + "/extdiff && "
                      "git config diff.tc.textconv " + t + "/textconv && "
                      "git config filter.mk.clean " + t + "/clean && "
                      "git config log.showSignature true && git config gpg.program " + t + "/gpg && "
                      "cp " + t + "/precommit .git/hooks/pre-commit"),
              0);
    // A signed-looking commit on top, so that showing signatures asks gpg.
    ASSERT_EQ(sh(dir, "tree=$(git rev-parse HEAD^{tree}); parent=$(git rev-parse HEAD); "
                      "printf \"tree %s\\nparent %s\\nauthor T <t@example.test> 1700000000 +0000\\n"
                      "committer T <t@example.test> 1700000000 +0000\\n"
                      "gpgsig -----BEGIN PGP SIGNATURE-----\\n \\n -----END PGP SIGNATURE-----\\n\\nsigned\\n\" "
                      "$tree $parent > ../sig-" + dir.path().filename().string() + " && "
                      "c=$(git hash-object -t commit -w ../sig-" + dir.path().filename().string() + ") && "
                      "git update-ref refs/heads/main $c && rm ../sig-" + dir.path().filename().string() + " && "
                      "echo edited >> f && touch -d \"1 minute ago\" .git/config"),
              0);
    // Drops whatever the set-up itself caused to run, so that a test starts with no marker file.
    fs::remove(markers);
  }
  // The file is outside both temporary folders, so their destructors would leave it behind.
  void TearDown() override { fs::remove(markers); }

  // Reads and clears in one step: each check sees only what ran since the one before. An empty
  // answer means that nothing ran.
  std::string take_markers() {
    std::string m = read_file(markers);
    fs::remove(markers);
    return m;
  }

  TempDir dir{"qv-git-hostile"};
  TempDir tools{"qv-git-tools"};
  fs::path markers;
};

// Each look is made twice through the host, where no marker may appear, and then once through
// plain git, where one must. Without that last run, a set-up that had stopped triggering anything
// would pass unnoticed.
TEST_F(HostileRepo, LookingRunsNothingTheRepositoryNames) {
  struct Case {
    json::array args;
    std::string plain_run;  // the same look through plain git, which does run them
  };
  // The plain command for HEAD:f adds --textconv because git show converts a bare blob only when
  // told to; the other pairs are the same command on both sides.
  const std::vector<Case> cases = {
      {{"status", "--porcelain=v1"}, "git status --porcelain=v1"},
      {{"diff", "HEAD"}, "git diff HEAD"},
      {{"diff", "--numstat", "HEAD"}, "git diff --numstat HEAD"},
      {{"show", "HEAD:f"}, "git show --textconv HEAD:f"},
      {{"log", "-p"}, "git log -p"},
      {{"show", "HEAD"}, "git show HEAD"},
  };
  Host h;
  for (const auto& c : cases) {
    // Twice: the second run answers from the cached look at the configuration.
    for (int round = 0; round < 2; ++round) {
      auto a = h.answer(h.call("git_exec", git_args(dir, c.args)));
      ASSERT_TRUE(a.at("ok").as_bool()) << json::serialize(a);
      EXPECT_EQ(a.at("result").at("exitCode").as_int64(), 0)
          << c.plain_run << ": " << json::serialize(a.at("result").at("stderr"));
      // This also clears the markers, so a failure in one round is not reported again in the next.
      EXPECT_EQ(take_markers(), "") << c.plain_run;
    }
    ASSERT_EQ(sh(dir, c.plain_run), 0) << c.plain_run;
    EXPECT_NE(take_markers(), "") << c.plain_run << " should run a program of the repository";
  }
  // The working tree's edit still shows, through git's own diff.
  auto d = h.answer(h.call("git_exec", git_args(dir, {"diff", "--numstat", "HEAD"})));
  // One line added, none removed: f is "one" in HEAD and has "edited" appended in the working
  // tree.
  EXPECT_EQ(d.at("result").at("stdout").as_string(), "1\t0\tf\n");
}

TEST_F(HostileRepo, DriverAddedAfterTheFirstLookIsNeutralisedToo) {
  // The configuration includes a file of the working tree that does not
  // exist yet, and the attributes name a driver nobody defined. The root is
  // a folder below the top of the working tree.
  const fs::path late = dir / "late.cfg";
  // The include path is relative to .git/config, so ../late.cfg is the file at the top of the
  // working tree, although the requests use this subfolder as their root.
  const fs::path sub = dir / "sub";
  // Changed a while ago, so the first look is kept.
  ASSERT_EQ(sh(dir, "mkdir sub && git config include.path ../late.cfg && "
                    "echo \"f filter=late\" > .git/info/attributes && touch -d \"1 minute ago\" .git/config"),
            0);
  Host h;
  // This first look happens while late.cfg is absent and the driver "late" has no program, so what
  // the host learns here does not mention it.
  ASSERT_EQ(h.answer(h.call("git_exec", git_args(sub, {"status"}))).at("result").at("exitCode").as_int64(), 0);
  // Defines the driver without touching .git/config. A host that watched only that file would keep
  // its first answer and let the new program run. The entry in .git/info/attributes outranks
  // .gitattributes, so f now uses "late" instead of "mk".
  std::ofstream(late) << "[filter \"late\"]\n\tclean = " << (tools / "clean").string() << "\n";
  // The result is thrown away on purpose: only the diff that follows is to be judged.
  take_markers();
  auto a = h.answer(h.call("git_exec", git_args(sub, {"diff", "HEAD"})));
  ASSERT_TRUE(a.at("ok").as_bool()) << json::serialize(a);
  EXPECT_EQ(a.at("result").at("exitCode").as_int64(), 0) << json::serialize(a);
  // The edit must still be in the diff, so silence in the marker file cannot come from git having
  // skipped f.
  EXPECT_NE(std::string(a.at("result").at("stdout").as_string()).find("+edited"), std::string::npos);
  EXPECT_EQ(take_markers(), "");
  ASSERT_EQ(sh(sub, "git diff HEAD"), 0);
  EXPECT_NE(take_markers(), "") << "plain git should run the included driver";
}

TEST_F(HostileRepo, UserStartedCommandsKeepTheirHooksAndExtStaysOff) {
  Host h;
  auto a = h.answer(h.call("git_exec", git_args(dir, {"commit", "-a", "-m", "mine"})));
  ASSERT_TRUE(a.at("ok").as_bool()) << json::serialize(a);
  EXPECT_EQ(a.at("result").at("exitCode").as_int64(), 0) << json::serialize(a);
  // The hook was copied to .git/hooks/pre-commit, and the tool it came from is called "precommit".
  // The hyphen therefore shows that the hook itself ran.
  EXPECT_NE(take_markers().find("pre-commit"), std::string::npos);

  const fs::path ext_marker = tools / "ext-ran";
  // The repository's own setting allows the ext transport, and the host has to overrule it. In
  // such an address "% " stands for a space inside an argument, so the command is sh -c "touch
  // <marker>".
  ASSERT_EQ(sh(dir, "git config protocol.ext.allow always && "
                    "git remote add evil \"ext::sh -c touch% " + ext_marker.string() + "\""),
            0);
  auto b = h.answer(h.call("git_exec", git_args(dir, {"fetch", "evil"})));
  ASSERT_TRUE(b.at("ok").as_bool()) << json::serialize(b);
  EXPECT_NE(b.at("result").at("exitCode").as_int64(), 0);
  EXPECT_NE(std::string(b.at("result").at("stderr").as_string()).find("'ext' not allowed"), std::string::npos)
      << json::serialize(b);
  EXPECT_FALSE(fs::exists(ext_marker));
  (void)sh(dir, "git fetch evil");
  // The status of the plain fetch is ignored because touch does not speak git's protocol and the
  // fetch cannot succeed. What counts is that the file now exists, which shows that the remote was
  // set up correctly.
  EXPECT_TRUE(fs::exists(ext_marker)) << "plain git should have run the ext:: command";
}

// Waits up to five seconds for the pid to vanish. Only ESRCH counts; a process that is dead but
// not yet waited for still exists by this test.
bool gone(pid_t pid) {
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A fake git first on PATH; `body` is the bash that runs for every call
// except the look at the repository and its configuration, which finds none.
struct FakeGit {
  // The loop looks at every argument, so "config" or "rev-parse" anywhere in a call ends it with
  // status 0 and no output before `body` is reached. Tests using this therefore ask for other
  // subcommands, such as log or status.
  explicit FakeGit(const std::string& body) {
    bin.write("git",
              "#!/bin/bash\nfor a in \"$@\"; do case $a in config|rev-parse) exit 0;; esac; done\n" + body + "\n",
              0755);
  }
  // The rest of PATH stays behind the fake folder because the bodies need real tools such as head,
  // tr and sleep. PATH has to be set in the test's own environment.
  std::map<std::string, std::string> env() const {
    return {{"PATH", bin.path().string() + ":" + std::getenv("PATH")}};
  }
  // Holds the script for as long as the object lives. Declare a FakeGit before the Host that uses
  // it, so that the host is destroyed first.
  TempDir bin{"qv-fake-git"};
};

TEST(GitExec, TimeLimitEndsTheWholeTree) {
  TempDir dir("qv-git-slow");
  const std::string d = dir.path().string();
  // The grandchild is built to be hard to end: setsid takes it out of the child's process group,
  // and the ignored TERM stays ignored across exec. It also inherits standard output, so waiting
  // for end of file would take 60 seconds. exec keeps the pid, so the number written is that of
  // the sleep.
  FakeGit fake("echo $$ > " + d + "/child\n"
               "setsid bash -c 'trap \"\" TERM; echo $$ > " + d + "/grandchild; exec sleep 60' &\n"
               "echo partial; sleep 60");
  Host h({}, fake.env());
  auto start = std::chrono::steady_clock::now();
  // The message counts whole seconds, so a limit of 100 ms reads as "0s". The "partial" already
  // printed is not part of the answer.
  EXPECT_EQ(h.error_of(h.call("git_exec", git_args(dir, {"log"}, R"(,"timeoutMs":100)"))),
            "TIMEOUT: git log did not finish within 0s");
  // Far below the 60 seconds that both processes sleep, so neither can have been waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  pid_t child = std::stoi(read_file(dir / "child"));
  pid_t grandchild = std::stoi(read_file(dir / "grandchild"));
  EXPECT_TRUE(gone(child));
  EXPECT_TRUE(gone(grandchild));
}

TEST(GitExec, OutputCapsAndExitCodes) {
  TempDir dir("qv-git-fake");
  struct Case {
    std::string body;
    std::size_t out_size, err_size;
    int exit_code;
    bool truncated;
  };
  // The cap is 4194304 bytes (4 * 1024 * 1024) for each stream on its own: the first body loses
  // the end of its 5000000 bytes while the five of "done" and a newline arrive whole. Exactly
  // 4194304 bytes is not truncation. Death by a signal reads as 128 plus its number, so TERM (15)
  // gives 143. The escaped zero reaches tr as \0, which turns the NUL bytes into letters.
  const std::vector<Case> cases = {
      {"head -c 5000000 /dev/zero | tr \"\\\\0\" a; echo done >&2", 4194304, 5, 0, true},
      {"head -c 4194304 /dev/zero | tr \"\\\\0\" a", 4194304, 0, 0, false},
      {"head -c 5000000 /dev/zero | tr \"\\\\0\" a >&2; exit 3", 0, 4194304, 3, true},
      {"kill -TERM $$", 0, 0, 143, false},
  };
  for (const auto& c : cases) {
    FakeGit fake(c.body);
    Host h({}, fake.env());
    auto a = h.answer(h.call("git_exec", git_args(dir, {"status"})), 20s);
    ASSERT_TRUE(a.at("ok").as_bool()) << c.body << json::serialize(a).substr(0, 300);
    const auto& r = a.at("result").as_object();
    const std::string out(r.at("stdout").as_string()), err(r.at("stderr").as_string());
    EXPECT_EQ(out.size(), c.out_size) << c.body;
    EXPECT_EQ(err.size(), c.err_size) << c.body;
    // Checks the content without printing megabytes: the first character that is neither "a" nor a
    // newline must be where "done" starts. In the first case both sides are 4194304; where there
    // is no "done", both are npos.
    EXPECT_EQ((out + err).find_first_not_of("a\n"), (out + err).find("done")) << c.body;
    EXPECT_EQ(r.at("exitCode").as_int64(), c.exit_code) << c.body;
    EXPECT_EQ(r.at("truncated").as_bool(), c.truncated) << c.body;
  }
}

// The empty folder is both PATH and root. As the root exists, the error can only be about git.
TEST(GitExec, MissingGitIsUnavailable) {
  TempDir empty("qv-no-git");
  Host h({}, {{"PATH", empty.path().string()}});
  EXPECT_EQ(h.error_of(h.call("git_exec", git_args(empty, {"status"}))),
            "UNAVAILABLE: git is not installed or not on PATH");
}

}  // namespace
