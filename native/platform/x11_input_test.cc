// The live display against a private X server: capture, XTest input and
// activation, checked with xdotool and with windows painted here.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/process_path.h"
#include "platform/x11_display.h"
#include "testing/test_child.h"
#include "testing/xvfb_server.h"

namespace qv::platform {
namespace {

using qv::testing::TestChild;
using qv::testing::XvfbServer;

// Lets Painter's unique_ptr close the connection. The server destroys a client's windows when it
// disconnects, so a Painter has to outlive the captures that look for its windows.
struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// A second client that paints windows and publishes them the way a window
// manager would, so that the display's readers have something to find.
class Painter {
 public:
  // Needs a running server, which is why the tests assert a non-empty display name first. screen_
  // points into setup data owned by the connection, so it is valid only as long as c_ is.
  explicit Painter(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_.get())).data;
  }
  // Maps a window whose background is rgb, so the server fills it and no drawing request is
  // needed. With managed_here the window bypasses any window manager and is listed on the root by
  // this class; without it, both placing and listing are left to a real window manager.
  xcb_window_t window(int x, int y, int w, int h, std::uint32_t rgb, std::uint32_t pid, bool managed_here = true) {
    const xcb_window_t id = xcb_generate_id(c_.get());
    // xcb reads the values in ascending order of their mask bits: back pixel first, then
    // override-redirect. Swapping them would use the colour as the flag.
    const std::uint32_t values[] = {rgb, managed_here ? 1u : 0u};
    xcb_create_window(c_.get(), XCB_COPY_FROM_PARENT, id, screen_->root, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_change_property(c_.get(), XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    // WM_CLASS is two NUL-terminated strings, instance then class: 7 + 1 bytes for "painter" and 3
    // + 1 for "Pai" make the 12. The length is explicit because strlen would stop at the first
    // NUL.
    xcb_change_property(c_.get(), XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, 12, "painter\0Pai\0");
    xcb_map_window(c_.get(), id);
    if (managed_here) {
      clients_.push_back(id);
      // Replaces the whole property with all windows so far, in creation order, which the client
      // list test relies on.
      xcb_change_property(c_.get(), XCB_PROP_MODE_REPLACE, screen_->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW,
                          32, clients_.size(), clients_.data());
    }
    sync();
    return id;
  }
  // Requests are only buffered until something flushes them. Waiting for a reply sends them and
  // proves the server has handled everything before it, so another connection then sees the
  // window.
  void sync() {
    free(xcb_get_input_focus_reply(c_.get(), xcb_get_input_focus(c_.get()), nullptr));
  }
  // Creates the atom if the server lacks it (only_if_exists is 0) and returns 0 when no reply
  // arrives.
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_.get(), xcb_intern_atom(c_.get(), 0, strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
  }

 private:
  std::unique_ptr<xcb_connection_t, Disconnect> c_;
  xcb_screen_t* screen_ = nullptr;
  std::vector<xcb_window_t> clients_;
};

// Returns the command's standard output, trailing newline included. Errors are discarded and a
// failed popen gives an empty string, so a missing tool shows up as a mismatch in the caller's
// comparison.
std::string run(const std::string& display, const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("DISPLAY=" + display + " " + command + " 2>/dev/null").c_str(), "r"),
                                          pclose);
  char buf[256];
  while (p && fgets(buf, sizeof buf, p.get())) out += buf;
  return out;
}

// Assumes tightly packed rows of four bytes, R, G, B, A. Coordinates are relative to the captured
// rect, not the root, and are not bounds-checked.
std::array<int, 4> pixel(const CapturedImage& img, std::uint32_t x, std::uint32_t y) {
  const auto* p = reinterpret_cast<const unsigned char*>(img.rgba.data()) + (y * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Each way of reading the screen: shared memory, GetImage by choice, and
// GetImage because the server offers no shared memory.
struct CaptureRow {
  const char* name;
  std::vector<std::string> server_args;
  bool shared_memory;
  std::string_view method;
};
void PrintTo(const CaptureRow& row, std::ostream* os) { *os << row.name; }

class X11Capture : public ::testing::TestWithParam<CaptureRow> {};

TEST_P(X11Capture, ShowsPaintedPatchesAndBlackOutsideTheRoot) {
  XvfbServer server("320x240x24", GetParam().server_args);
  ASSERT_FALSE(server.display().empty());
  Painter painter(server.display());
  painter.window(50, 40, 30, 20, 0x00ff0000, 111);
  painter.window(200, 100, 40, 40, 0x000000ff, 222);
  painter.window(0, 200, 320, 40, 0x00336699, 333);
  X11Display display(server.display(), GetParam().shared_memory);

  auto part = display.capture(ScreenRect{40, 30, 50, 40}, {});
  ASSERT_TRUE(part.ok()) << part.error();
  EXPECT_EQ(display.last_capture_method(), GetParam().method);
  EXPECT_EQ(part->width, 50u);
  EXPECT_EQ(part->height, 40u);
  EXPECT_EQ(part->scale, 1.0f);
  // Image (15, 15) is root (55, 45), inside the red window that starts at (50, 40); image (9, 9)
  // below is root (49, 39), one pixel short of it on both axes.
  EXPECT_EQ(pixel(*part, 15, 15), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*part, 9, 9), (std::array<int, 4>{0, 0, 0, 255}));  // the bare root just outside

  // Half off the root: that half is black, the other half is read.
  auto edge = display.capture(ScreenRect{300, 220, 40, 30}, {});
  ASSERT_TRUE(edge.ok());
  // Only the 20x20 top left corner of this rect lies on the 320x240 root. Image (5, 5) is root
  // (305, 225) in the bottom strip, while (35, 5) is past the right edge at x 335 and (5, 25) past
  // the bottom at y 245.
  EXPECT_EQ(pixel(*edge, 5, 5), (std::array<int, 4>{0x33, 0x66, 0x99, 255}));
  EXPECT_EQ(pixel(*edge, 35, 5), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(*edge, 5, 25), (std::array<int, 4>{0, 0, 0, 255}));
  // Wholly off the root: all black, nothing read.
  auto off = display.capture(ScreenRect{-100, -100, 20, 20}, {});
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(pixel(*off, 10, 10), (std::array<int, 4>{0, 0, 0, 255}));

  // Windows of a hidden process come out black; others stay.
  auto whole = display.capture(std::nullopt, {222});
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->width, 320u);
  EXPECT_EQ(whole->height, 240u);
  // Root (210, 110) lies in the window of pid 222, the one hidden here; the same pixel is blue
  // again in the next capture, so hiding must last for one call only.
  EXPECT_EQ(pixel(*whole, 210, 110), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(*whole, 60, 50), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*whole, 319, 239), (std::array<int, 4>{0x33, 0x66, 0x99, 255}));

  // A larger capture after a smaller one, and the screen changing between.
  painter.window(60, 45, 5, 5, 0x0000ff00, 444);
  auto again = display.capture(std::nullopt, {});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(pixel(*again, 62, 47), (std::array<int, 4>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(*again, 210, 110), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(display.last_capture_method(), GetParam().method);

  // One zero side is enough to be refused, in contrast to the rect wholly off the root, which
  // succeeds as black.
  auto empty = display.capture(ScreenRect{0, 0, 0, 5}, {});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "Platform error (-1): zero-sized capture rect");
}

// The last row asks for shared memory but starts the server without the extension, so it passes
// only if capture falls back to GetImage and reports that.
INSTANTIATE_TEST_SUITE_P(Methods, X11Capture,
                         ::testing::Values(CaptureRow{"shared_memory", {}, true, "shm"},
                                           CaptureRow{"get_image", {}, false, "get_image"},
                                           CaptureRow{"server_without_shm", {"-extension", "MIT-SHM"}, true,
                                                      "get_image"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(X11Live, SharedMemoryAndGetImageReadTheSamePixels) {
  XvfbServer server("640x480x24");
  ASSERT_FALSE(server.display().empty());
  Painter painter(server.display());
  for (int i = 0; i < 12; ++i) {
    // Each window steps 50 right and 37 down, less than its 90x60 size, so neighbours overlap. The
    // colour factor peaks at 11 * 19 + 7 = 216, and 0x010203 * 216 still fits in 24 bits, so the
    // twelve colours differ.
    painter.window(i * 50, i * 37, 90, 60, 0x00010203u * static_cast<std::uint32_t>(i * 19 + 7), 500 + i);
  }
  X11Display shared(server.display(), true), socket(server.display(), false);
  // The whole root, a rect overhanging it on the left, right and bottom (x from -30 to 670, y to
  // 500), and a column one pixel wide, where a mistake in row stride would show.
  for (auto rect : {std::optional<ScreenRect>{}, std::optional<ScreenRect>{ScreenRect{-30, 400, 700, 100}},
                    std::optional<ScreenRect>{ScreenRect{123, 77, 1, 301}}}) {
    auto a = shared.capture(rect, {});
    auto b = socket.capture(rect, {});
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(shared.last_capture_method(), "shm");
    EXPECT_EQ(socket.last_capture_method(), "get_image");
    EXPECT_EQ(a->width, b->width);
    EXPECT_EQ(a->height, b->height);
    EXPECT_TRUE(a->rgba == b->rgba);
  }
  auto windows = socket.client_windows();
  ASSERT_TRUE(windows.ok());
  EXPECT_EQ(windows->size(), 12u);
}

TEST(X11Live, ClientWindowsComeFromTheWindowManagersList) {
  XvfbServer server("320x240x24");
  ASSERT_FALSE(server.display().empty());
  Painter painter(server.display());
  painter.window(50, 40, 30, 20, 0x00ff0000, 111);
  painter.window(200, 100, 40, 40, 0x000000ff, 222);
  X11Display display(server.display());
  auto windows = display.client_windows();
  ASSERT_TRUE(windows.ok());
  ASSERT_EQ(windows->size(), 2u);
  EXPECT_EQ((*windows)[0].pid, 111u);
  EXPECT_EQ((*windows)[0].instance, "painter");
  EXPECT_EQ((*windows)[0].rect, (ScreenRect{50, 40, 30, 20}));
  EXPECT_TRUE((*windows)[0].viewable);
}

TEST(X11Live, WithoutADisplayEveryOperationSaysSo) {
  // An empty name is still a given name. std::nullopt would fall back to $DISPLAY and could reach
  // the desktop the tests run on.
  X11Display display(std::string{});
  auto c = display.capture(std::nullopt, {});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "Unsupported: screen capture (no X11 display; DISPLAY is not set)");
  EXPECT_FALSE(display.has_xtest());
  EXPECT_FALSE(display.move_pointer(1, 1).ok());
}

TEST(X11Live, PointerMovesAndWheelClicksArrive) {
  XvfbServer server("320x240x24");
  ASSERT_FALSE(server.display().empty());
  X11Display display(server.display());
  ASSERT_TRUE(display.has_xtest());
  ASSERT_TRUE(display.move_pointer(123, 45).ok());
  // The first 11 characters are exactly the two coordinate lines, 6 for X and 5 for Y; the screen
  // and window lines that follow vary.
  EXPECT_EQ(run(server.display(), "xdotool getmouselocation --shell").substr(0, 11), "X=123\nY=45\n");
  EXPECT_TRUE(display.wheel(-2, 1).ok());
  EXPECT_TRUE(display.button(MouseButton::Right, true).ok());
  EXPECT_TRUE(display.button(MouseButton::Right, false).ok());
}

TEST(X11Live, ActivationReachesTheWindowManager) {
  XvfbServer server("320x240x24");
  ASSERT_FALSE(server.display().empty());
  const auto openbox = core::find_executable("openbox");
  ASSERT_TRUE(openbox) << "openbox is a test dependency";
  auto wm = TestChild::start({openbox->string(), "--sm-disable"}, 1, {"DISPLAY=" + server.display()});
  ASSERT_TRUE(wm);
  Painter painter(server.display());
  X11Display display(server.display());
  // Managed by openbox this time: it lists and activates them.
  painter.window(10, 10, 50, 50, 0x0000ff00, 301, false);
  const auto second = painter.window(100, 100, 50, 50, 0x00ffff00, 302, false);
  std::vector<ClientWindow> windows;
  // openbox starts in its own time, so the list is polled for about five seconds. A failed call
  // leaves the previous result in place and is simply tried again.
  for (int i = 0; i < 100 && windows.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (auto listed = display.client_windows()) windows = *listed;
  }
  ASSERT_EQ(windows.size(), 2u);
  // Picks the window by pid, since the order of the window manager's list is not assumed.
  const auto first_id = windows[0].pid == 301u ? windows[0].id : windows[1].id;
  ASSERT_TRUE(display.activate(first_id).ok());
  std::string active;
  // Activation is a request that the window manager carries out later, so success from activate()
  // does not mean it has happened. xdotool is asked as an independent witness before
  // active_window() is compared with the same id.
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    active = run(server.display(), "xdotool getactivewindow");
    if (active == std::to_string(first_id) + "\n") break;
  }
  EXPECT_EQ(active, std::to_string(first_id) + "\n");
  EXPECT_EQ(display.active_window(), first_id);
  (void)second;
}

}  // namespace
}  // namespace qv::platform
