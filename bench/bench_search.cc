// Workspace search against ripgrep and fd on a copy of /usr/include and
// /usr/share/doc made into a git repository. Our side runs through one
// long-lived qv-cmd-host; the peers are started per run, as a command-line
// benchmark would. Reports medians and ratios; match counts must agree.
//
//   QV_BENCH_SEARCH_CORPUS  corpus folder (default /tmp/qv-bench-search-corpus)
//   QV_BENCH_SEARCH_RUNS    timed runs per case (default 10)
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/cancel_registry.h"
#include "core/command_router.h"
#include "core/json.h"
#include "workspace/search_commands.h"

// Handed to posix_spawnp so that the peers run with this process's environment, PATH included.
extern char** environ;

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

struct Output {
  // Stays -1 when the process could not be started, and is -1 as well when a signal ended it.
  int status = -1;
  std::string out;
};

// Runs argv in `cwd`, collecting stdout.
Output run_process(const std::vector<std::string>& argv, const std::string& cwd) {
  int p[2];
  // Close-on-exec keeps both pipe ends out of the child, apart from the copy that adddup2 places
  // on descriptor 1.
  if (pipe2(p, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Changes the folder in the child alone. The peers then print paths relative to the corpus,
  // which the comparisons in main rely on.
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write end before reading, or read would never report the end of the
  // output.
  close(p[1]);
  Output o;
  if (rc != 0) {
    close(p[0]);
    return o;
  }
  char buf[65536];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) o.out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int st;
  // Waiting comes after reading to the end: a child with more output than the pipe holds would
  // block on writing and never exit.
  waitpid(pid, &st, 0);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

// One call at a time to the search commands: through the test host, or in
// this process while the host does not register them.
class Searcher {
 public:
  // Starts the host with two pipes as its stdin and stdout, then sends one cheap request to find
  // out whether it knows the search commands.
  Searcher(const std::string& host_path, const std::string& home) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // An empty home, with the XDG variables removed, keeps the user's own settings and data out
      // of the timings.
      setenv("HOME", home.c_str(), 1);
      unsetenv("XDG_CONFIG_HOME");
      unsetenv("XDG_DATA_HOME");
      execl(host_path.c_str(), host_path.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl failed. _exit ends the child without running the exit handlers or
      // flushing the stdio buffers it copied from the parent.
      _exit(127);
    }
    // With the child's ends closed here, read returns 0 once the host is gone, and call gives back
    // a failed Answer instead of hanging.
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    auto probe = call("workspace_glob", json::object{{"root", "/"}, {"pattern", "x"}, {"path", "/nonexistent"}});
    // Just this error text switches to in-process calls. Any other answer, even another error,
    // shows that the host handles the command.
    if (!probe.ok && probe.error.find("does not provide the command yet") != std::string::npos) {
      std::printf("note: qv-cmd-host does not register the search commands yet; timing them in-process\n");
      in_process_ = true;
      rt_ = std::make_unique<qv::core::Runtime>(2);
      qv::core::Runtime::set_current(rt_.get());
      qv::workspace::register_search_commands(bodies_);
      // Built last, since it takes the filled command table and the running runtime.
      dispatcher_ = std::make_unique<qv::core::CommandDispatcher>(bodies_, *rt_);
    }
  }
  // Closing the pipe and sending SIGTERM ask the host to stop; waitpid then blocks until it has,
  // and leaves no zombie. The current-runtime pointer is cleared before the members, and with them
  // the runtime, are destroyed.
  ~Searcher() {
    close(to_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    close(from_);
    if (rt_) qv::core::Runtime::set_current(nullptr);
  }
  bool through_host() const { return !in_process_; }

  struct Answer {
    bool ok = false;
    json::value result;
    std::string error;
  };

  // Sends one JSON object per line and reads lines until one carries the same id; lines without an
  // id or with another are dropped. The command name goes into the text unescaped, so it must need
  // no JSON escaping.
  Answer call(const std::string& cmd, json::object args) {
    if (in_process_) return call_in_process(cmd, std::move(args));
    int id = next_id_++;
    std::string line = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" +
                       json::serialize(args) + "}\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
    for (;;) {
      // A read can end in the middle of a line or bring several at once, so buf_ keeps the rest
      // for the next round or the next call.
      auto nl = buf_.find('\n');
      if (nl == std::string::npos) {
        char tmp[65536];
        ssize_t n = read(from_, tmp, sizeof tmp);
        if (n <= 0) return {};
        buf_.append(tmp, static_cast<size_t>(n));
        continue;
      }
      std::string l = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      auto v = json::parse(l);
      if (!v.as_object().contains("id") || v.at("id").to_number<int>() != id) continue;
      Answer a;
      a.ok = v.at("ok").as_bool();
      if (a.ok) a.result = v.at("result");
      else a.error = std::string(v.at("error").as_string());
      return a;
    }
  }

 private:
  Answer call_in_process(const std::string& cmd, json::object args) {
    std::promise<Answer> p;
    auto f = p.get_future();
    qv::core::CommandCall c;
    c.name = cmd;
    c.args = qv::core::CommandArgs::from_object(std::move(args));
    // The callback may run on a runtime thread; the promise it refers to lives until f.get()
    // returns with the answer.
    c.reply = qv::core::Reply([&p](qv::core::ReplyOutcome o) {
      Answer a;
      a.ok = o.kind != qv::core::ReplyOutcome::Kind::Error;
      if (a.ok) a.result = std::move(o.value);
      else a.error = o.bytes;
      p.set_value(std::move(a));
    });
    dispatcher_->submit(std::move(c));
    return f.get();
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int next_id_ = 1;
  std::string buf_;
  bool in_process_ = false;
  // Declared before the command table and the dispatcher, so it is destroyed after both.
  std::unique_ptr<qv::core::Runtime> rt_;
  qv::core::CommandBodies bodies_;
  std::unique_ptr<qv::core::CommandDispatcher> dispatcher_;
};

// Takes a copy, so sorting leaves the caller's list alone. An even count averages the middle two:
// 1, 2, 3, 4 gives 2.5. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <class F>
double timed_median(int runs, F f) {
  // Fills the file cache and is not timed, so f runs once more than runs says. Results that f
  // stores outside are those of its last run.
  f();  // warm-up
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return median(ms);
}

// Globals, because nftw passes no pointer of the caller's to its callback.
std::uint64_t g_files = 0, g_bytes = 0;
int count_file(const char*, const struct stat* st, int flag, struct FTW*) {
  // FTW_F is also given for sockets, devices and the like, so the mode is checked as well.
  // Returning 0 keeps the walk going.
  if (flag == FTW_F && S_ISREG(st->st_mode)) {
    ++g_files;
    g_bytes += static_cast<std::uint64_t>(st->st_size);
  }
  return 0;
}

bool make_corpus(const std::string& dir) {
  // git init runs last, so a folder with .git is taken as complete and used as it is. Delete the
  // folder to get a fresh copy.
  if (std::filesystem::exists(dir + "/.git")) return true;
  std::filesystem::create_directories(dir);
  for (auto [src, dst] : {std::pair{"/usr/include", "include"}, std::pair{"/usr/share/doc", "doc"}}) {
    if (run_process({"cp", "-a", src, dir + "/" + dst}, "/").status != 0) return false;
  }
  return run_process({"git", "init", "-q", dir}, "/").status == 0;
}

struct GrepCase {
  const char* name;
  const char* pattern;
  bool insensitive;
  // Printed beside the measured ratio for comparison; missing it does not change the exit status.
  double target;
};

struct GlobCase {
  const char* name;
  const char* pattern;
  double target;
};

}  // namespace

// Returns 1 when a peer tool or the corpus is missing, when one of our calls fails or when results
// differ from the peer's. Speed alone never fails the run.
int main(int argc, char** argv) {
  const char* env_corpus = std::getenv("QV_BENCH_SEARCH_CORPUS");
  std::string corpus = env_corpus ? env_corpus : "/tmp/qv-bench-search-corpus";
  int runs = std::getenv("QV_BENCH_SEARCH_RUNS") ? std::atoi(std::getenv("QV_BENCH_SEARCH_RUNS")) : 10;
  if (run_process({"rg", "--version"}, "/").status != 0 || run_process({"fdfind", "--version"}, "/").status != 0) {
    std::printf("bench_search: rg and fdfind are needed (packages ripgrep, fd-find)\n");
    return 1;
  }
  if (!make_corpus(corpus)) {
    std::printf("bench_search: could not make the corpus in %s\n", corpus.c_str());
    return 1;
  }
  // FTW_PHYS counts links as links instead of following them, and 64 limits the folders held open
  // at once. Files under .git are included in the totals.
  nftw(corpus.c_str(), count_file, 64, FTW_PHYS);
  std::printf("corpus %s: %llu files, %llu bytes (a copy of /usr/include and /usr/share/doc, git init)\n",
              corpus.c_str(), static_cast<unsigned long long>(g_files), static_cast<unsigned long long>(g_bytes));

  // Looked up relative to this program: build/bench/bench_search leads to
  // build/bench/../qv-cmd-host.
  std::string host = (std::filesystem::path(argv[0]).parent_path() / ".." / "qv-cmd-host").string();
  std::string home = (std::filesystem::temp_directory_path() / ("qv-bench-home-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(home);
  int failures = 0;
  {
    // The enclosing block ends the Searcher, and so the host, before its home folder is removed
    // below.
    Searcher s(host, home);
    std::printf("runs per case: %d (median wall time; ours %s)\n\n", runs,
                s.through_host() ? "through one qv-cmd-host" : "in-process");

    std::printf("%-24s %12s %12s %8s %8s %s\n", "workspace_grep count", "ours ms", "rg ms", "ratio", "target", "matches");
    const GrepCase grep_cases[] = {
        {"literal", "PTHREAD_MUTEX_INITIALIZER", false, 1.5},
        {"case-insensitive", "copyright", true, 3.0},
        {"regex", "(?:struct|union)\\s+\\w+_[a-z]+\\s*\\{|[A-Z]{3,}_MAX\\d*", false, 3.0},
        {"no match", "qvx-no-such-text-zq", false, 1.5},
    };
    for (const auto& c : grep_cases) {
      // A limit of 2^40 bytes keeps the output cap from cutting the count short.
      json::object args{{"root", corpus},       {"pattern", c.pattern},
                        {"outputMode", "count"}, {"maxOutputBytes", std::uint64_t{1} << 40}};
      if (c.insensitive) args["caseInsensitive"] = true;
      Searcher::Answer ours;
      double ours_ms = timed_median(runs, [&] { ours = s.call("workspace_grep", args); });
      // One thread and no user configuration make the runs repeatable. -c prints a path:count line
      // for each file with a match.
      std::vector<std::string> rg{"rg", "-j1", "--hidden", "-a", "--no-mmap", "--max-filesize", "5M", "--no-config", "-c"};
      if (c.insensitive) rg.push_back("-i");
      // -e marks the next argument as the pattern, even if it were to begin with a dash.
      rg.push_back("-e");
      rg.push_back(c.pattern);
      Output peer;
      double rg_ms = timed_median(runs, [&] { peer = run_process(rg, corpus); });
      std::uint64_t rg_matches = 0, rg_files = 0;
      size_t i = 0;
      while (i < peer.out.size()) {
        size_t j = peer.out.find('\n', i);
        if (j == std::string::npos) j = peer.out.size();
        std::string line = peer.out.substr(i, j - i);
        // The last colon is the one before the count, since a path may hold colons itself:
        // a:b.txt:12 counts 12.
        auto colon = line.rfind(':');
        if (colon != std::string::npos) {
          rg_matches += std::strtoull(line.c_str() + colon + 1, nullptr, 10);
          ++rg_files;
        }
        i = j + 1;
      }
      if (!ours.ok) {
        std::printf("%-24s failed: %s\n", c.name, ours.error.c_str());
        ++failures;
        continue;
      }
      auto mc = ours.result.at("matchCount").to_number<std::uint64_t>();
      auto fc = ours.result.at("fileCount").to_number<std::uint64_t>();
      // Files are compared as well as matches, so equal totals spread over a different number of
      // files still show up.
      bool same = mc == rg_matches && fc == rg_files;
      // Above 1 means ours is slower: 30 ms against 20 ms gives 1.50.
      double ratio = ours_ms / rg_ms;
      std::printf("%-24s %12.1f %12.1f %8.2f %8.1f %llu/%llu files %s%s\n", c.name, ours_ms, rg_ms, ratio, c.target,
                  static_cast<unsigned long long>(mc), static_cast<unsigned long long>(fc),
                  same ? "(equal)" : "(DIFFERENT from rg: ", same ? "" : (std::to_string(rg_matches) + "/" +
                                                                          std::to_string(rg_files) + ")").c_str());
      if (!same) ++failures;
    }

    std::printf("\n%-24s %12s %12s %8s %8s %s\n", "workspace_glob", "ours ms", "fdfind ms", "ratio", "target", "matches");
    const GlobCase glob_cases[] = {
        {"literal", "stdio.h", 1.5},
        {"case-insensitive", "[Rr][Ee][Aa][Dd][Mm][Ee]*", 3.0},
        {"classes+alternation", "*.{[ch],html,t[xX]t}", 3.0},
        {"no match", "qvx-no-such-file-zq", 1.5},
    };
    for (const auto& c : glob_cases) {
      json::object args{{"root", corpus}, {"pattern", c.pattern}};
      Searcher::Answer ours;
      double ours_ms = timed_median(runs, [&] { ours = s.call("workspace_glob", args); });
      Output peer;
      std::vector<std::string> fd{"fdfind", "-j1", "-H", "-t", "f", "-g", c.pattern};
      double fd_ms = timed_median(runs, [&] { peer = run_process(fd, corpus); });
      // A set, so that each path we list can be looked up below.
      std::set<std::string> fd_files;
      size_t i = 0;
      while (i < peer.out.size()) {
        size_t j = peer.out.find('\n', i);
        if (j == std::string::npos) j = peer.out.size();
        std::string line = peer.out.substr(i, j - i);
        // Removes a leading ./ so that the paths compare equal to ours, which are relative to the
        // root.
        if (line.starts_with("./")) line.erase(0, 2);
        if (!line.empty()) fd_files.insert(line);
        i = j + 1;
      }
      if (!ours.ok) {
        std::printf("%-24s failed: %s\n", c.name, ours.error.c_str());
        ++failures;
        continue;
      }
      const auto& files = ours.result.at("files").as_array();
      bool truncated = ours.result.at("truncated").as_bool();
      // Our list is expected to stop at 100: with 250 files from fdfind it must hold 100 and say
      // truncated, with exactly 100 it must hold them all and not say so.
      bool same = files.size() == std::min<size_t>(fd_files.size(), 100) && truncated == (fd_files.size() > 100);
      // Which 100 of a longer list we return is left open; each one just has to be among fdfind's
      // files.
      for (auto& f : files) same = same && fd_files.count(std::string(f.as_string()));
      double ratio = ours_ms / fd_ms;
      std::printf("%-24s %12.1f %12.1f %8.2f %8.1f %zu listed of %zu %s\n", c.name, ours_ms, fd_ms, ratio, c.target,
                  files.size(), fd_files.size(), same ? "(consistent)" : "(DIFFERENT from fdfind)");
      if (!same) ++failures;
    }
  }
  std::error_code ec;
  // The error_code form does not throw, so a home folder that cannot be removed leaves the result
  // of the run as it is.
  std::filesystem::remove_all(home, ec);
  return failures ? 1 : 0;
}
