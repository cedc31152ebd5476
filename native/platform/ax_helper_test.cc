#include "platform/ax_helper.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "core/fs.h"
#include "platform/ax_wire.h"
#include "platform/gui_fakes.h"

namespace qv::platform {
namespace {

using ax_wire::HandleId;
using ax_wire::Op;
using ax_wire::Request;

// The fake tree, and the expanded state each action was asked with.
class Recording final : public Accessibility {
 public:
  FakeAccessibility fake;
  std::vector<std::optional<bool>> expanded_seen;

  core::Result<std::vector<AxApp>> running_apps() override { return fake.running_apps(); }
  core::Result<AxApp> app_by_pid(std::uint32_t pid) override { return fake.app_by_pid(pid); }
  core::Result<AxApp> focused_app() override { return fake.focused_app(); }
  core::Result<std::vector<AxElement>> element_children(const AxElement& e) override {
    return fake.element_children(e);
  }
  core::Result<AxElement> reread(const AxElement& e) override { return fake.reread(e); }
  core::Status act(const AxElement& e, AxAction a, std::string_view v) override {
    expanded_seen.push_back(e.states.expanded);
    return fake.act(e, a, v);
  }
  std::optional<bool> enabled() override { return fake.enabled(); }
  core::Status set_enabled(bool on) override { return fake.set_enabled(on); }
};

// The server on a thread of its own, spoken to through real pipes.
class Served {
 public:
  explicit Served(Accessibility& layer) {
    int to[2], from[2];
    EXPECT_EQ(::pipe2(to, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from, O_CLOEXEC), 0);
    in_ = from[0];
    out_ = to[1];
    server_ = std::thread([&layer, r = to[0], w = from[1], this] {
      rc_ = serve_accessibility(layer, r, w);
      ::close(r);
      ::close(w);
    });
  }
  ~Served() {
    close_input();
    if (server_.joinable()) server_.join();
    ::close(in_);
  }
  void close_input() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  int finish() {
    close_input();
    server_.join();
    return rc_;
  }

  void send_raw(std::string_view bytes) { ASSERT_TRUE(core::write_all_fd(out_, bytes)); }

  ax_wire::Answer ask(const Request& r) { return ask_text(ax_wire::request_text(r)); }

  ax_wire::Answer ask_text(const std::string& text) {
    send_raw(ax_wire::frame(text));
    char buf[4096];
    for (;;) {
      if (auto payload = reader_.next()) {
        auto a = ax_wire::parse_answer(*payload);
        EXPECT_TRUE(a) << a.error();
        return a ? *a : ax_wire::Answer{"unreadable answer", nullptr};
      }
      const ssize_t n = ::read(in_, buf, sizeof buf);
      if (n <= 0) return ax_wire::Answer{"the server ended", nullptr};
      EXPECT_TRUE(reader_.feed(std::string_view(buf, static_cast<std::size_t>(n))));
    }
  }

 private:
  int in_ = -1, out_ = -1;
  int rc_ = -1;
  ax_wire::FrameReader reader_;
  std::thread server_;
};

// The number the server gave an element.
HandleId number_of(const AxElement& e) { return *static_cast<const HandleId*>(e.handle.get()); }

const ax_wire::HandleFor kNumbers = [](HandleId id) { return std::make_shared<HandleId>(id); };

Request op(Op o, HandleId element = 0) {
  Request r;
  r.op = o;
  r.element = element;
  return r;
}

TEST(AccessibilityHelperServer, ElementsAreKeptByNumberUntilTheAppReleasesThem) {
  Recording layer;
  auto& app = layer.fake.add_app("Fixture", 77);
  auto window = app.root->add(AxRole::Window, "Main");
  auto button = window->add(AxRole::Button, "Insert");
  button->data.states.expanded = true;  // what the helper read; the app's read wins below
  Served served(layer);

  auto listed = served.ask(op(Op::RunningApps));
  ASSERT_FALSE(listed.error) << *listed.error;
  auto apps = ax_wire::apps_from_json(listed.result, kNumbers);
  ASSERT_TRUE(apps) << apps.error();
  ASSERT_EQ(apps->size(), 1u);
  EXPECT_EQ((*apps)[0].pid, 77u);
  EXPECT_EQ((*apps)[0].top_levels, 1u);

  auto windows = served.ask(op(Op::Children, number_of((*apps)[0].root)));
  ASSERT_FALSE(windows.error) << *windows.error;
  auto win = ax_wire::elements_from_json(windows.result, kNumbers);
  ASSERT_TRUE(win && win->size() == 1u);
  auto buttons = served.ask(op(Op::Children, number_of((*win)[0])));
  auto btn = ax_wire::elements_from_json(buttons.result, kNumbers);
  ASSERT_TRUE(btn && btn->size() == 1u);
  EXPECT_EQ((*btn)[0].name, "Insert");
  const HandleId insert = number_of((*btn)[0]);

  Request press = op(Op::Act, insert);
  press.action = AxAction::SetValue;
  press.value = "abc";
  press.expanded = false;
  auto pressed = served.ask(press);
  EXPECT_FALSE(pressed.error);
  EXPECT_EQ(button->performed, std::vector<std::string>{"set_value:abc"});
  EXPECT_EQ(layer.expanded_seen, (std::vector<std::optional<bool>>{false}));

  // Released with the next request: the number means nothing afterwards,
  // while the others still work.
  Request reread = op(Op::Reread, number_of((*win)[0]));
  reread.release = {insert};
  auto again = served.ask(reread);
  ASSERT_FALSE(again.error) << *again.error;
  auto e = ax_wire::element_from_json(again.result, kNumbers);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "Main");
  EXPECT_NE(number_of(*e), number_of((*win)[0]));  // a reread is a new element
  auto gone = served.ask(press);
  EXPECT_EQ(gone.error, "the element is gone");
  EXPECT_EQ(button->performed.size(), 1u);
  auto never = served.ask(op(Op::Children, 999999));
  EXPECT_EQ(never.error, "the element is gone");

  // The layer's own errors and answers pass through.
  window->gone = true;
  auto lost = served.ask(op(Op::Children, number_of((*win)[0])));
  EXPECT_EQ(lost.error, "the element is gone");
  layer.fake.is_enabled = std::nullopt;
  auto unknown = served.ask(op(Op::Enabled));
  EXPECT_FALSE(unknown.error);
  EXPECT_TRUE(unknown.result.is_null());
  Request on = op(Op::SetEnabled);
  on.on = true;
  EXPECT_FALSE(served.ask(on).error);
  EXPECT_EQ(layer.fake.is_enabled, true);
  auto by_pid = served.ask([] {
    Request r = op(Op::AppByPid);
    r.pid = 78;
    return r;
  }());
  EXPECT_EQ(by_pid.error, "no accessible application with process id 78");
  EXPECT_EQ(served.finish(), 0);
}

TEST(AccessibilityHelperServer, AMalformedRequestIsAnsweredAndTheNextOneServed) {
  Recording layer;
  layer.fake.add_app("Fixture", 5);
  Served served(layer);
  auto bad = served.ask_text("{\"op\":\"children\",\"element\":\"x\"}");
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(*bad.error, "malformed request: at /element: is not an integer from 0 to 18446744073709551615");
  auto not_json = served.ask_text("{op:1}");
  ASSERT_TRUE(not_json.error);
  EXPECT_THAT(*not_json.error, ::testing::StartsWith("malformed request: invalid JSON"));
  auto good = served.ask(op(Op::RunningApps));
  EXPECT_FALSE(good.error);
  EXPECT_EQ(served.finish(), 0);
}

TEST(AccessibilityHelperServer, AStreamOutOfStepEndsTheServer) {
  Recording layer;
  {
    Served served(layer);
    served.send_raw(std::string("\x7f\0\0\0{}", 6));
    EXPECT_EQ(served.finish(), 2);
  }
  {
    // Cut inside a request: the end of input still ends it cleanly.
    Served served(layer);
    served.send_raw(ax_wire::frame("{\"op\":\"enabled\"}").substr(0, 8));
    EXPECT_EQ(served.finish(), 0);
  }
}

}  // namespace
}  // namespace qv::platform
