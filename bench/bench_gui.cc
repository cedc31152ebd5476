// Desktop automation: a snapshot of a window with more buttons than the
// element cap, resolving a reference by its path against a key search over
// 5,000 elements, a 1920×1080 root capture and the XTest typing rate.
#include <benchmark/benchmark.h>

#include "core/clock.h"
#include "gui/gui_env.h"
#include "gui/refs.h"
#include "gui/snapshot.h"
#include "platform/gui_fakes.h"
#include "platform/x11_display.h"
#include "testing/xvfb_server.h"

namespace {

using namespace qv;
using platform::AxRole;

struct Desk {
  platform::FakeAccessibility ax;
  platform::FakeDisplay display{1920, 1080};
  gui::GuiEnv env{ax, display, core::system_clock(), 1};
  std::shared_ptr<platform::FakeNode> window;
  explicit Desk(int buttons) {
    auto& app = ax.add_app("Big", 100);
    window = app.root->add(AxRole::Window, "Grid");
    window->at(0, 0, 1920, 1080);
    for (int i = 0; i < buttons; ++i) window->add(AxRole::Button, "b" + std::to_string(i))->at(i % 40 * 40, i / 40 * 20, 40, 20);
  }
};

void BM_SnapshotOfManyButtons(benchmark::State& state) {
  Desk desk(static_cast<int>(state.range(0)));
  gui::SnapshotArgs args;
  args.pid = 100;
  bool cap = false, deadline = false;
  for (auto _ : state) {
    auto s = gui::build_ax_snapshot(desk.env, args);
    cap = s && s->element_cap;
    deadline = s && s->text.find("ms reading this app's tree") != std::string::npos;
    benchmark::DoNotOptimize(s);
  }
  state.counters["element_cap"] = cap;
  state.counters["deadline_hit"] = deadline;
}
BENCHMARK(BM_SnapshotOfManyButtons)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// The element sits last among 5,000 siblings; `moved` puts a new sibling of
// another role in front, so the stored path misses and the key search runs.
void BM_ResolveReference(benchmark::State& state) {
  Desk desk(5000);
  gui::SnapshotArgs args;
  args.pid = 100;
  args.query = "b4999";
  (void)gui::build_ax_snapshot(desk.env, args);
  std::string ref;
  for (int i = 1; i < 6000 && ref.empty(); ++i) {
    auto r = desk.env.refs.copy("e" + std::to_string(i));
    if (r && r->name == "b4999") ref = "e" + std::to_string(i);
  }
  const auto stored = desk.env.refs.copy(ref)->path;
  if (state.range(0)) desk.window->children.insert(desk.window->children.begin(), platform::FakeNode::make(AxRole::Image));
  for (auto _ : state) {
    // A found element's new path is written back: put the old one back so
    // that every round searches.
    if (state.range(0)) desk.env.refs.write_back(ref, stored, std::nullopt, std::nullopt);
    auto e = gui::resolve_ref(desk.env, ref);
    if (!e) state.SkipWithError(e.error().c_str());
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_ResolveReference)->ArgName("moved")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// `shm` 0 reads through the socket with GetImage (in bands), 1 through a
// shared memory segment.
void BM_CaptureFullHdRoot(benchmark::State& state) {
  testing::XvfbServer server("1920x1080x24");
  if (server.display().empty()) return state.SkipWithError("Xvfb did not start");
  platform::X11Display display(server.display(), state.range(0) != 0);
  for (auto _ : state) {
    auto img = display.capture(std::nullopt, {});
    if (!img) return state.SkipWithError(img.error().c_str());
    benchmark::DoNotOptimize(img);
  }
  if (display.last_capture_method() != (state.range(0) ? "shm" : "get_image")) {
    state.SkipWithError("the capture took the other path");
  }
}
BENCHMARK(BM_CaptureFullHdRoot)->ArgName("shm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TypingRate(benchmark::State& state) {
  testing::XvfbServer server("640x480x24");
  if (server.display().empty()) return state.SkipWithError("Xvfb did not start");
  platform::X11Display display(server.display());
  const std::u32string text = state.range(0) ? U"äöüß€✓" : U"abcdef";
  for (auto _ : state) {
    for (char32_t c : text) {
      if (auto s = display.type_keysym(platform::keysym_for_char(c)); !s) return state.SkipWithError(s.error().c_str());
    }
  }
  display.restore_keymap();
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TypingRate)->ArgName("remapped")->Arg(0)->Arg(1);

}  // namespace
