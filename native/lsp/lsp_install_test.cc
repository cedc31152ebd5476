// Installing with fake installers on PATH.
#include "lsp/lsp_install.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/utf8.h"
#include "lsp/lsp_test_support.h"

namespace qv::lsp {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class LspInstallTest : public ::testing::Test {
 protected:
  LspSandbox box;
  core::ManualClock clock;
  // The expected install folder, spelled out so that a change of location makes a test fail.
  std::string home() const { return (box.home() / ".quorvik/lsp-servers").string(); }
};

// Names match by exact case, so "Gopls" is an error, while "pyright" without npm in the sandbox is
// an ordinary answer with ok false.
TEST_F(LspInstallTest, RefusalsComeBeforeAnythingRuns) {
  auto r = lsp_install("Gopls", clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "INVALID_ARGUMENT: no built-in install command for Gopls. Available: rust-analyzer, "
                       "typescript, pyright, gopls");
  auto r2 = lsp_install("pyright", clock);
  ASSERT_TRUE(r2);
  EXPECT_EQ(core::to_json(*r2),
            R"({"ok":false,"command":"npm install --prefix )" + home() +
                R"( pyright","output":"npm is not installed on this machine, so pyright cannot be installed. Install npm first (bundled with Node.js, see https://nodejs.org/).","available":false})");
}

TEST_F(LspInstallTest, OutputIsTrimmedAndCutToItsTail) {
  // npm prints 5000 characters (with a multi-byte one) and a warning, then
  // puts the launch script where the table looks for it.
  box.program("npm", "printf '  '; head -c 4998 /dev/zero | tr '\\000' x; printf '\\303\\251'; echo 'warn' >&2\n"
                     "mkdir -p \"$3/node_modules/.bin\" && printf '' > \"$3/node_modules/.bin/pyright-langserver\"\n"
                     "chmod +x \"$3/node_modules/.bin/pyright-langserver\"");
  // The fake npm is called with install, --prefix, the folder and pyright, so its $3 is the
  // install folder.
  auto r = lsp_install("pyright", clock);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->at("ok").as_bool());
  EXPECT_TRUE(r->at("available").as_bool());
  const std::string out(r->at("output").as_string());
  ASSERT_TRUE(out.starts_with("\u2026 (earlier output omitted)\n")) << out.substr(0, 80);
  std::string tail = out.substr(std::string("\u2026 (earlier output omitted)\n").size());
  // Trimming leaves 4998 x, one é, a newline and "warn", 5004 characters in all. The last 4000 are
  // therefore 3994 x and those six.
  EXPECT_TRUE(tail.ends_with("x\u00e9\nwarn"));
  EXPECT_EQ(core::utf8_decode_lossy(tail).size(), kInstallOutputTail);
  EXPECT_EQ(install_output_tail(std::string(4000, 'y')), std::string(4000, 'y'));
}

TEST_F(LspInstallTest, AServerAlreadyThereIsAvailableAfterAFailedRun) {
  // With nothing on stdout the joined text starts with a newline, which the trimming removes from
  // the expected output.
  box.program("go", "echo 'go: network unreachable' >&2; exit 1");
  box.program("gopls", "exit 0");
  auto r = lsp_install("gopls", clock);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(core::to_json(*r),
            R"({"ok":false,"command":"go install golang.org/x/tools/gopls@latest","output":"go: network unreachable","available":true})");
}

TEST_F(LspInstallTest, AHungInstallerIsEndedAtTenMinutesAndTheNextOneRuns) {
  const fs::path pid = box.home() / "hung.pid";
  // The background sleep is the process checked below: ending just the shell would leave it
  // running, so this shows that the whole tree is ended.
  box.program("rustup", "sleep 1000 &\necho $! > " + pid.string() + "\nwait");
  // Filled in by the thread and read only after its join.
  std::optional<core::Result<json::object>> hung;
  std::thread t([&] { hung.emplace(lsp_install("rust-analyzer", clock)); });
  // The next installer waits for the folder's lock meanwhile.
  box.program("npm", "echo installed");
  std::optional<core::Result<json::object>> next;
  // Real time, not the manual clock: it gives the first thread a head start on the folder's lock.
  std::this_thread::sleep_for(200ms);
  std::thread t2([&] { next.emplace(lsp_install("typescript", clock)); });
  t.join();
  ASSERT_TRUE(hung && !*hung);
  EXPECT_EQ(hung->error(), "TIMEOUT: rustup component add rust-analyzer did not finish within 10 minutes; gave up");
  const int sleeper = std::stoi(read_file(pid));
  // Polls up to 100 times 20 ms, two seconds, since the process may disappear a moment after it is
  // killed.
  for (int i = 0; i < 100 && process_alive(sleeper); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(process_alive(sleeper));
  t2.join();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ((*next)->at("output"), "installed");
}

}  // namespace
}  // namespace qv::lsp
