// Browser pages: the outline with references of generated pages with 1,000
// and 5,000 buttons in Debian's chromium, headless (ms per snapshot and the
// outline's size), and the line comparison of two 10,000-line outlines.
// The browser runs in a network namespace of its own: started any other
// way, the benchmark starts itself again through scripts/netns-run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "browser/cdp_connect.h"
#include "browser/cdp_test_peer.h"
#include "browser/headless_chromium.h"
#include "browser/page_commands.h"
#include "browser/page_eval.h"
#include "browser/snapshot_diff.h"
#include "browser/tabs.h"
#include "core/runtime.h"
#include "http-server/http_test_server.h"

namespace {

using namespace qv;
using browser::testing::run_on;

// The fixed cell size packs the buttons 80 to a row, so 5,000 of them need 63 rows of 10 pixels,
// about 630 pixels in height. Each label is different (b0, b1 and so on), so no two buttons share
// a name.
std::string button_page(int n) {
  std::string page =
      "<style>body{margin:0;display:grid;grid-template-columns:repeat(80,16px)}"
      "button{width:16px;height:10px;padding:0;border:0;font:1px sans-serif}</style>";
  for (int i = 0; i < n; ++i) page += "<button>b" + std::to_string(i) + "</button>";
  return page;
}

// One browser, one loopback server and one runtime for every benchmark.
struct Bench {
  // Declared first because members are destroyed in reverse order: the runtime is still there
  // while the session, the server and the browser are torn down.
  core::Runtime rt{2};
  browser::testing::HeadlessChromium chromium;
  fakes::HttpTestServer server;
  browser::SessionRef session;
  Bench() {
    core::Runtime::set_current(&rt);
    for (int n : {1000, 5000}) {
      const std::string page = button_page(n);
      // The handler captures the page by value: the string belongs to one round of the loop, while
      // the handler answers requests long after it.
      server.on("/buttons" + std::to_string(n), [page](const fakes::LoggedRequest&, fakes::HttpConn& c) {
        c.respond(200, "OK", page, {{"Content-Type", "text/html"}});
      });
    }
    browser::CdpConnectArgs args;
    args.url = chromium.url();
    args.port = chromium.port();
    auto out = run_on(rt, browser::cdp_connect(std::move(args)));
    if (!out.ok()) throw std::runtime_error(out.error);
    session = out.session;
  }
  // The browser starts on the first call rather than before main, so a process that only starts
  // itself again through the script launches none, and neither does a run filtered to the line
  // comparison.
  static Bench& get() {
    static Bench b;
    return b;
  }
};

// Opening the tab, loading the page and waiting for it to settle happen before the timed loop, so
// the time per round is that of snapshot_page alone.
void BM_SnapshotOfButtons(benchmark::State& state) {
  Bench& b = Bench::get();
  auto id = run_on(b.rt, browser::cdp_create_target(b.session));
  if (!id) return state.SkipWithError(id.error().c_str());
  auto tab = run_on(b.rt, browser::cdp_current_tab(b.session, *id));
  if (!tab) return state.SkipWithError(tab.error().c_str());
  const std::string url = b.server.origin() + "/buttons" + std::to_string(state.range(0));
  (void)run_on(b.rt, browser::cdp_call(b.session, "Page.navigate", boost::json::object{{"url", url}},
                                       tab->cdp_session));
  (void)run_on(b.rt, browser::wait_page_settled(b.session, tab->cdp_session, std::chrono::seconds(15),
                                                std::chrono::seconds(3)));
  browser::SnapshotArgs args;
  args.tab = *id;
  // Leaves room for 20,000 characters per button at 5,000 buttons, so that the limit does not cut
  // the outline being measured.
  args.max_chars = 100'000'000;
  std::int64_t bytes = 0, refs = 0;
  for (auto _ : state) {
    auto r = run_on(b.rt, browser::snapshot_page(b.session, args));
    if (!r) return state.SkipWithError(r.error().c_str());
    // Each round overwrites both values; the counters show those of the last one.
    bytes = r->at("total_chars").to_number<std::int64_t>();
    refs = r->at("refs").to_number<std::int64_t>();
  }
  state.counters["outline_bytes"] = static_cast<double>(bytes);
  state.counters["refs"] = static_cast<double>(refs);
  (void)run_on(b.rt, browser::cdp_call(b.session, "Target.closeTarget", boost::json::object{{"targetId", *id}}));
}
// The sizes have to match the paths registered in Bench's constructor. A new size needs an entry
// there too, or its URL has no handler.
BENCHMARK(BM_SnapshotOfButtons)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// `changed` lines in a thousand differ between the two outlines.
void BM_SnapshotDiff10kLines(benchmark::State& state) {
  std::string before, after;
  for (int i = 0; i < 10000; ++i) {
    // For i = 7 this gives four spaces of indent (2 * (7 % 5 = 2)) and then: button "b7" #e8.
    const std::string line = std::string(2 * (i % 5), ' ') + "button \"b" + std::to_string(i) + "\" #e" +
                              std::to_string(i + 1) + "\n";
    before += line;
    after += i % 1000 < state.range(0) ? "text \"changed " + std::to_string(i) + "\"\n" : line;
  }
  std::size_t changes = 0;
  for (auto _ : state) {
    auto d = browser::snapshot_diff(before, after);
    // Both sides are added up, so a replaced line that is listed as removed and as added counts
    // twice.
    changes = d ? d->added.size() + d->removed.size() : 0;
    benchmark::DoNotOptimize(d);
  }
  state.counters["changed_lines"] = static_cast<double>(changes);
}
BENCHMARK(BM_SnapshotDiff10kLines)->ArgName("changed_per_1000")->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* marker = std::getenv("QV_NETNS");
  // The script has to set QV_NETNS to 1 for the program it starts; otherwise the new process would
  // take this branch again.
  if (!marker || std::string(marker) != "1") {
    char self[4096] = {};
    // readlink writes no terminating zero, so the buffer starts zeroed and its last byte is held
    // back.
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
    std::vector<std::string> args{QV_SOURCE_DIR "/scripts/netns-run", "--addresses", "--", self};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    // The pointers refer into the strings of args, so args must be complete before they are taken
    // and stay unchanged until execv.
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    // Reached only when execv failed, since on success it does not return.
    std::perror("scripts/netns-run");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
