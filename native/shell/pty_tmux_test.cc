// The attach redraw, replayed into tmux, must give the same text, attributes
// and cursor as tmux running the program itself.
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/process_path.h"
#include "core/process_run.h"
#include "shell/pty_commands.h"
#include "shell/pty_session.h"
#include "shell/shell_env.h"
#include "shell/shell_test_support.h"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

class Tmux {
 public:
  Tmux() : socket_("qv-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++)) {}
  ~Tmux() { (void)run({"kill-server"}); }

  std::string run(std::vector<std::string> args) {
    qv::core::SpawnOptions o;
    o.program = "tmux";
    o.args = {"-L", socket_, "-f", "/dev/null"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    auto r = qv::core::run_captured(o, std::chrono::seconds(10));
    return r ? r->out : "";
  }
  void start(const std::string& name, const std::string& script, int cols, int rows) {
    run({"new-session", "-d", "-s", name, "-x", std::to_string(cols), "-y", std::to_string(rows), "bash", "-c", script});
    run({"set-option", "-t", name, "remain-on-exit", "on"});
  }
  std::string capture(const std::string& name) {
    return run({"capture-pane", "-p", "-e", "-J", "-S", "-", "-t", name});
  }
  std::string cursor(const std::string& name) {
    return run({"display-message", "-p", "-t", name, "#{cursor_x},#{cursor_y},#{alternate_on}"});
  }

 private:
  static inline int counter_ = 0;
  std::string socket_;
};

struct ReplayCase {
  std::string name;
  std::string script;  // prints, then leaves "DONE" in a file so both sides know it has finished
};

class AttachReplay : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(AttachReplay, MatchesTmux) {
  if (!qv::core::find_executable("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto dir = fs::path(QV_BINARY_DIR) / ("qv-tmux-" + std::to_string(::getpid()) + "-" + GetParam().name);
  fs::create_directories(dir);
  auto done = dir / "done";
  std::string script = GetParam().script + "; touch " + done.string() + "; sleep 60";
  const int cols = 80, rows = 24;

  PtySpawnRequest req;
  req.run_id = "replay-" + GetParam().name;
  req.command = "bash";
  req.program = "bash";
  req.args = {"-c", script};
  req.cwd = dir.string();
  req.env = child_environment({}, true);
  req.cols = cols;
  req.rows = rows;
  req.mode = PtySessionMode::UserShell;
  auto session = spawn_in_pty(nullptr, req);
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(eventually([&] { return fs::exists(done); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the feed take the last chunk
  std::string redraw;
  {
    std::lock_guard<std::mutex> lock((*session)->terminal_mu);
    redraw = pty_redraw_text(**session);
  }
  (void)qv::core::kill_process_tree(*(*session)->killer);
  fs::remove(done);
  std::ofstream(dir / "redraw") << redraw;

  Tmux tmux;
  tmux.start("direct", script, cols, rows);
  ASSERT_TRUE(eventually([&] { return fs::exists(done); }));
  fs::remove(done);
  tmux.start("replay", "cat " + (dir / "redraw").string() + "; touch " + done.string() + "; sleep 60", cols, rows);
  ASSERT_TRUE(eventually([&] { return fs::exists(done); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  EXPECT_EQ(tmux.capture("replay"), tmux.capture("direct"));
  EXPECT_EQ(tmux.cursor("replay"), tmux.cursor("direct"));
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, AttachReplay,
    ::testing::Values(
        ReplayCase{"normal",
                   "printf '\\e[1;31mbold red\\e[0m plain \\e[2mdim\\e[0m \\e[38;5;208mindexed\\e[0m "
                   "\\e[48;2;10;20;30mrgb bg\\e[0m\\n'; printf '\\e[4munder\\e[24m \\e[7minv\\e[27m \\e[9mstrike\\e[0m "
                   "\\xe4\\xb8\\xad\\xe6\\x96\\x87 e\\xcc\\x81\\n'; printf '%0100d\\n' 0; printf 'prompt$ '"},
        ReplayCase{"alternate",
                   "printf 'before\\n'; printf '\\e[?1049h\\e[H\\e[2J\\e[5;10H\\e[32mmiddle\\e[0m\\e[10;1Hstatus line"
                   "\\e[3;4H'"},
        ReplayCase{"overflowed",
                   "for i in $(seq 1 60); do printf 'line %d \\e[3%dmcolour\\e[0m\\n' $i $((i % 8)); done; "
                   "printf 'last'"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qv::shell
