#include "platform/x11_display.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace qv::platform {
namespace {

struct XcbDisconnect {
  // Also right for the error object xcb_connect returns on failure.
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

std::string platform_error(std::string_view message) { return "Platform error (-1): " + std::string(message); }

// Z-pixmap rows of a 24/32-bit root (BGRX in memory) into RGBA rows of `out`.
void copy_bgrx_rows(const std::uint8_t* src, std::int64_t stride, std::int64_t w, std::int64_t h, std::uint8_t* out,
                    std::int64_t out_stride) {
  for (std::int64_t y = 0; y < h; ++y) {
    const std::uint8_t* row = src + y * stride;
    std::uint8_t* o = out + y * out_stride;
    for (std::int64_t x = 0; x < w; ++x) {
      o[x * 4] = row[x * 4 + 2];
      o[x * 4 + 1] = row[x * 4 + 1];
      o[x * 4 + 2] = row[x * 4];
    }
  }
}

// Memory shared with the X server, which writes captured pixels straight
// into it instead of sending them through the socket.
class SharedImage {
 public:
  SharedImage() = default;
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;
  ~SharedImage() { release(); }

  // Whether the server can attach a descriptor: MIT-SHM 1.2 over a local
  // socket (passing a descriptor over TCP would break the connection).
  static bool supported(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
    if (!ext || !ext->present) return false;
    std::unique_ptr<xcb_shm_query_version_reply_t, FreeReply> v(
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    if (!v || v->major_version < 1 || (v->major_version == 1 && v->minor_version < 2)) return false;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    return ::getsockname(xcb_get_file_descriptor(c), reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
           addr.ss_family == AF_UNIX;
  }

  // The image of `root` at (x, y, w, h) in the shared memory, with its row
  // stride; none when the server refused, so the caller reads it otherwise.
  std::optional<std::pair<const std::uint8_t*, std::int64_t>> get(xcb_connection_t* c, xcb_window_t root,
                                                                  std::int16_t x, std::int16_t y, std::uint16_t w,
                                                                  std::uint16_t h) {
    const std::size_t need = std::size_t(w) * h * 4;
    if (need > size_ && !grow(c, need)) return std::nullopt;
    xcb_generic_error_t* e = nullptr;
    std::unique_ptr<xcb_shm_get_image_reply_t, FreeReply> r(xcb_shm_get_image_reply(
        c, xcb_shm_get_image(c, root, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0), &e));
    std::free(e);
    if (!r || h == 0 || r->size > size_) return std::nullopt;
    return std::make_pair(static_cast<const std::uint8_t*>(addr_), std::int64_t(r->size / h));
  }

 private:
  bool grow(xcb_connection_t* c, std::size_t need) {
    if (seg_) xcb_shm_detach(c, seg_);
    release();
    // Whole megabytes, so that small growth does not remap at every capture.
    const std::size_t size = (need + (1u << 20) - 1) & ~std::size_t((1u << 20) - 1);
    const int fd = ::memfd_create("qv-capture", MFD_CLOEXEC);
    if (fd < 0) return false;
    void* addr = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0) {
      addr = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (addr == MAP_FAILED) {
      ::close(fd);
      return false;
    }
    // The request carries the descriptor and libxcb closes it once sent.
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    std::unique_ptr<xcb_generic_error_t, FreeReply> e(xcb_request_check(c, xcb_shm_attach_fd_checked(c, seg, fd, 0)));
    if (e) {
      ::munmap(addr, size);
      return false;
    }
    seg_ = seg;
    addr_ = addr;
    size_ = size;
    return true;
  }
  // The server drops the segment with the connection; only the mapping is ours.
  void release() {
    if (addr_) ::munmap(addr_, size_);
    addr_ = nullptr;
    size_ = 0;
    seg_ = 0;
  }
  xcb_shm_seg_t seg_ = 0;
  void* addr_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

struct X11Display::Connection {
  // Declared before the connection so that its mapping goes after it.
  std::unique_ptr<SharedImage> shm;  // none: captures read through the socket
  std::unique_ptr<xcb_connection_t, XcbDisconnect> c;
  xcb_window_t root = 0;
  std::uint16_t root_width = 0, root_height = 0;
  std::uint8_t root_depth = 0;
  bool xtest = false;
  xcb_keycode_t min_keycode = 8, max_keycode = 255;
  std::uint8_t per_code = 0;
  std::vector<xcb_keysym_t> keymap;  // per_code entries per keycode from min_keycode
  std::vector<std::pair<xcb_keycode_t, std::uint32_t>> held;  // remapped keys being held down
  // Keycodes lent to characters the layout lacks. A client reads a key with
  // the mapping current when it processes the event, so a keycode is mapped
  // anew only once its last key had time to be read.
  struct Lent {
    xcb_keycode_t code;
    std::uint32_t sym;
    std::chrono::steady_clock::time_point used;
  };
  std::vector<Lent> lent;
  static constexpr std::size_t kMaxLent = 8;
  static constexpr std::chrono::milliseconds kSettle{150};

  void wait_settled(std::chrono::steady_clock::time_point used) {
    const auto ready = used + kSettle;
    const auto now = std::chrono::steady_clock::now();
    if (now < ready) std::this_thread::sleep_for(ready - now);
  }

  xcb_atom_t atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c.get(), xcb_intern_atom(c.get(), 0, std::strlen(name), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  bool broken() const { return xcb_connection_has_error(c.get()) != 0; }

  void load_keymap() {
    const std::uint8_t count = max_keycode - min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> r(
        xcb_get_keyboard_mapping_reply(c.get(), xcb_get_keyboard_mapping(c.get(), min_keycode, count), nullptr));
    if (!r) return;
    per_code = r->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
    keymap.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r.get()));
  }

  // The keycode whose first level (any level when `any_level`) is `sym`.
  std::optional<xcb_keycode_t> keycode_for(std::uint32_t sym, bool any_level) const {
    if (per_code == 0) return std::nullopt;
    const std::size_t codes = keymap.size() / per_code;
    for (int level = 0; level < (any_level ? std::min<int>(per_code, 2) : 1); ++level) {
      for (std::size_t i = 0; i < codes; ++i) {
        if (keymap[i * per_code + level] == sym) return static_cast<xcb_keycode_t>(min_keycode + i);
      }
    }
    return std::nullopt;
  }

  std::optional<xcb_keycode_t> spare_keycode() const {
    if (per_code == 0) return std::nullopt;
    const std::size_t codes = keymap.size() / per_code;
    // From the top: low keycodes are the physical keys of most layouts.
    for (std::size_t i = codes; i-- > 0;) {
      bool empty = true;
      for (int l = 0; l < per_code; ++l) empty = empty && keymap[i * per_code + l] == 0;
      const auto code = static_cast<xcb_keycode_t>(min_keycode + i);
      bool in_use = false;
      for (const auto& h : held) in_use = in_use || h.first == code;
      if (empty && !in_use) return code;
    }
    return std::nullopt;
  }

  // The layout may have changed (setxkbmap, a layout switch): the server
  // tells every client with MappingNotify.
  void refresh_keymap() {
    bool changed = false;
    while (Reply<xcb_generic_event_t> ev{xcb_poll_for_event(c.get())}) {
      changed = changed || (ev->response_type & 0x7f) == XCB_MAPPING_NOTIFY;
    }
    if (changed) load_keymap();
  }

  void set_mapping(xcb_keycode_t code, std::uint32_t sym) {
    std::vector<xcb_keysym_t> syms(per_code, sym);
    xcb_change_keyboard_mapping(c.get(), 1, code, per_code, syms.data());
    const std::size_t i = (code - min_keycode) * std::size_t(per_code);
    for (int l = 0; l < per_code; ++l) keymap[i + l] = sym;
  }

  core::Status fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
    auto cookie = xcb_test_fake_input_checked(c.get(), type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root : XCB_NONE, x, y, 0);
    if (Reply<xcb_generic_error_t> e{xcb_request_check(c.get(), cookie)}) {
      return core::err(platform_error("XTest refused the event (X error " + std::to_string(e->error_code) + ")"));
    }
    return core::ok_status();
  }

  void sync() {
    Reply<xcb_get_input_focus_reply_t> r(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
  }

  // Server time now: a property change on our own window reports it.
  xcb_timestamp_t server_time() {
    const xcb_window_t w = xcb_generate_id(c.get());
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, w, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_change_property(c.get(), XCB_PROP_MODE_APPEND, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(c.get());
    xcb_timestamp_t t = XCB_CURRENT_TIME;
    for (int i = 0; i < 50; ++i) {
      Reply<xcb_generic_event_t> ev(xcb_poll_for_event(c.get()));
      if (!ev) {
        if (broken()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      if ((ev->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
        t = reinterpret_cast<xcb_property_notify_event_t*>(ev.get())->time;
        break;
      }
    }
    xcb_destroy_window(c.get(), w);
    return t;
  }

  std::vector<std::uint32_t> cardinals(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c.get(), xcb_get_property(c.get(), 0, w, prop, type, 0, 1 << 16), nullptr));
    if (!r || r->format != 32) return {};
    auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(r.get()));
    return std::vector<std::uint32_t>(v, v + xcb_get_property_value_length(r.get()) / 4);
  }

  std::string text(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c.get(), xcb_get_property(c.get(), 0, w, prop, type, 0, 1 << 14), nullptr));
    if (!r || r->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())), xcb_get_property_value_length(r.get()));
  }
};

bool x11_display_reachable(const char* display) {
  if (display == nullptr || *display == '\0') return false;
  std::unique_ptr<xcb_connection_t, XcbDisconnect> connection(xcb_connect(display, nullptr));
  return connection && xcb_connection_has_error(connection.get()) == 0;
}

X11Display::X11Display(std::optional<std::string> display_name, bool shared_memory)
    : display_name_(std::move(display_name)), shared_memory_(shared_memory) {}
X11Display::~X11Display() = default;

core::Result<X11Display::Connection*> X11Display::connection(const char* what) {
  if (conn_ && !conn_->broken()) return conn_.get();
  conn_.reset();
  const char* env = std::getenv("DISPLAY");
  const std::string name = display_name_ ? *display_name_ : (env ? env : "");
  if (name.empty()) return core::err("Unsupported: " + std::string(what) + " (no X11 display; DISPLAY is not set)");
  std::unique_ptr<xcb_connection_t, XcbDisconnect> c(xcb_connect(name.c_str(), nullptr));
  if (!c || xcb_connection_has_error(c.get())) {
    return core::err("Unsupported: " + std::string(what) + " (no X11 display; " + name + " refuses connections)");
  }
  auto conn = std::make_unique<Connection>();
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  conn->root = screen->root;
  conn->root_width = screen->width_in_pixels;
  conn->root_height = screen->height_in_pixels;
  conn->root_depth = screen->root_depth;
  conn->min_keycode = setup->min_keycode;
  conn->max_keycode = setup->max_keycode;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c.get(), &xcb_test_id);
  conn->xtest = ext && ext->present;
  if (shared_memory_ && SharedImage::supported(c.get())) conn->shm = std::make_unique<SharedImage>();
  conn->c = std::move(c);
  conn->load_keymap();
  conn_ = std::move(conn);
  return conn_.get();
}

std::string_view X11Display::last_capture_method() const {
  std::lock_guard lock(mu_);
  return last_method_;
}

bool X11Display::has_xtest() {
  std::lock_guard lock(mu_);
  auto c = connection("input");
  return c && (*c)->xtest;
}

core::Result<CapturedImage> X11Display::capture(std::optional<ScreenRect> rect,
                                                const std::vector<std::uint32_t>& hide_pids) {
  std::vector<ClientWindow> hidden;
  if (!hide_pids.empty()) {
    if (auto all = client_windows()) {
      for (auto& w : *all) {
        if (w.viewable && w.pid && std::find(hide_pids.begin(), hide_pids.end(), *w.pid) != hide_pids.end()) {
          hidden.push_back(std::move(w));
        }
      }
    }
  }
  std::lock_guard lock(mu_);
  auto cr = connection("screen capture");
  if (!cr) return core::err(cr.error());
  Connection& c = **cr;
  // The root window at scale 1.0: X11 has one coordinate space in pixels.
  const ScreenRect r = rect.value_or(ScreenRect{0, 0, c.root_width, c.root_height});
  if (r.width == 0 || r.height == 0) return core::err(platform_error("zero-sized capture rect"));
  if (r.width > std::uint32_t(std::numeric_limits<std::int32_t>::max())) {
    return core::err(platform_error("rect width out of i32 range"));
  }
  if (r.height > std::uint32_t(std::numeric_limits<std::int32_t>::max())) {
    return core::err(platform_error("rect height out of i32 range"));
  }
  CapturedImage img;
  img.width = r.width;
  img.height = r.height;
  img.scale = 1.0f;
  const std::uint64_t bytes = std::uint64_t(r.width) * r.height * 4;
  if (bytes > (1ull << 31)) return core::err(platform_error("capture rect too large"));
  img.rgba.assign(bytes, '\0');
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = static_cast<char>(0xff);
  // The part on the root window; the rest stays black.
  const std::int64_t l = std::max<std::int64_t>(r.x, 0), t = std::max<std::int64_t>(r.y, 0);
  const std::int64_t rr = std::min<std::int64_t>(r.x + std::int64_t(r.width), c.root_width);
  const std::int64_t bb = std::min<std::int64_t>(r.y + std::int64_t(r.height), c.root_height);
  const std::int64_t w = rr - l;
  auto* const out = reinterpret_cast<std::uint8_t*>(img.rgba.data());
  auto* const out_at = out + ((t - r.y) * std::int64_t(r.width) + (l - r.x)) * 4;
  const std::int64_t out_stride = std::int64_t(r.width) * 4;
  bool done = w <= 0 || bb <= t;
  if (!done && c.shm) {
    if (auto shared = c.shm->get(c.c.get(), c.root, static_cast<std::int16_t>(l), static_cast<std::int16_t>(t),
                                 static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(bb - t));
        shared && shared->second >= w * 4) {
      copy_bgrx_rows(shared->first, shared->second, w, bb - t, out_at, out_stride);
      done = true;
      last_method_ = "shm";
    } else {
      // Refused once (another IPC namespace, a server gone strict): the
      // socket path serves this connection from now on.
      c.shm.reset();
    }
  }
  // Large areas are read in bands so that no reply passes the request limit.
  const std::int64_t band = std::max<std::int64_t>(1, (1 << 22) / std::max<std::int64_t>(1, w * 4));
  for (std::int64_t y0 = t; !done && y0 < bb; y0 += band) {
    const std::int64_t h = std::min(band, bb - y0);
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_get_image_reply_t> im(xcb_get_image_reply(
        c.c.get(),
        xcb_get_image(c.c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c.root, static_cast<std::int16_t>(l),
                      static_cast<std::int16_t>(y0), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                      ~0u),
        &e));
    if (e) std::free(e);
    if (!im) return core::err(platform_error("GetImage of the root window failed"));
    const int len = xcb_get_image_data_length(im.get());
    const std::int64_t stride = h > 0 ? len / h : 0;
    if (stride < w * 4) return core::err(platform_error("unsupported root window depth " + std::to_string(im->depth)));
    copy_bgrx_rows(xcb_get_image_data(im.get()), stride, w, h, out_at + (y0 - t) * out_stride, out_stride);
    last_method_ = "get_image";
  }
  // Windows of hidden processes come out black.
  for (const auto& w : hidden) {
    const std::int64_t hl = std::max<std::int64_t>(w.rect.x, r.x), ht = std::max<std::int64_t>(w.rect.y, r.y);
    const std::int64_t hr = std::min<std::int64_t>(w.rect.x + std::int64_t(w.rect.width), r.x + std::int64_t(r.width));
    const std::int64_t hb = std::min<std::int64_t>(w.rect.y + std::int64_t(w.rect.height), r.y + std::int64_t(r.height));
    for (std::int64_t y = ht; y < hb; ++y) {
      for (std::int64_t x = hl; x < hr; ++x) {
        char* p = img.rgba.data() + ((y - r.y) * std::int64_t(r.width) + (x - r.x)) * 4;
        p[0] = p[1] = p[2] = 0;
      }
    }
  }
  return img;
}

core::Status X11Display::move_pointer(std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mu_);
  auto c = connection("input");
  if (!c) return core::err(c.error());
  const auto clamp16 = [](std::int32_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, std::numeric_limits<std::int16_t>::min(),
                                                              std::numeric_limits<std::int16_t>::max()));
  };
  return (*c)->fake(XCB_MOTION_NOTIFY, 0, clamp16(x), clamp16(y));
}

core::Status X11Display::button(MouseButton b, bool down) {
  std::lock_guard lock(mu_);
  auto c = connection("input");
  if (!c) return core::err(c.error());
  const std::uint8_t detail = b == MouseButton::Left ? 1 : b == MouseButton::Middle ? 2 : 3;
  return (*c)->fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, detail);
}

core::Status X11Display::wheel(int vertical, int horizontal) {
  std::lock_guard lock(mu_);
  auto c = connection("input");
  if (!c) return core::err(c.error());
  // Buttons 4 and 5 turn the wheel up and down, 6 and 7 tilt it left and
  // right: one click per notch.
  auto clicks = [&](std::uint8_t b, int n) -> core::Status {
    for (int i = 0; i < n; ++i) {
      if (auto s = (*c)->fake(XCB_BUTTON_PRESS, b); !s) return s;
      if (auto s = (*c)->fake(XCB_BUTTON_RELEASE, b); !s) return s;
    }
    return core::ok_status();
  };
  if (auto s = clicks(vertical > 0 ? 4 : 5, std::abs(vertical)); !s) return s;
  return clicks(horizontal > 0 ? 7 : 6, std::abs(horizontal));
}

core::Status X11Display::key(std::uint32_t keysym, bool down) {
  std::lock_guard lock(mu_);
  auto cr = connection("input");
  if (!cr) return core::err(cr.error());
  Connection& c = **cr;
  c.refresh_keymap();
  if (!down) {
    for (auto it = c.held.begin(); it != c.held.end(); ++it) {
      if (it->second != keysym) continue;
      const xcb_keycode_t code = it->first;
      auto s = c.fake(XCB_KEY_RELEASE, code);
      c.sync();
      c.set_mapping(code, 0);
      c.held.erase(it);
      return s;
    }
  }
  if (auto code = c.keycode_for(keysym, true)) return c.fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *code);
  if (!down) return core::ok_status();
  auto spare = c.spare_keycode();
  if (!spare) return core::err(platform_error("no free keycode to map the key to"));
  c.set_mapping(*spare, keysym);
  c.sync();
  c.held.emplace_back(*spare, keysym);
  return c.fake(XCB_KEY_PRESS, *spare);
}

core::Status X11Display::type_keysym(std::uint32_t keysym) {
  std::lock_guard lock(mu_);
  auto cr = connection("input");
  if (!cr) return core::err(cr.error());
  Connection& c = **cr;
  c.refresh_keymap();
  if (auto code = c.keycode_for(keysym, false)) {
    if (auto s = c.fake(XCB_KEY_PRESS, *code); !s) return s;
    return c.fake(XCB_KEY_RELEASE, *code);
  }
  // Missing, or only on a shifted level: a spare keycode carries the keysym
  // on every level, so the result depends neither on the layout nor on the
  // modifiers that are down.
  Connection::Lent* slot = nullptr;
  for (auto& l : c.lent) {
    if (l.sym == keysym) slot = &l;
  }
  if (!slot) {
    if (c.lent.size() < Connection::kMaxLent) {
      if (auto spare = c.spare_keycode()) {
        c.lent.push_back({*spare, 0, {}});
        slot = &c.lent.back();
      }
    }
    if (!slot && !c.lent.empty()) {
      slot = &*std::min_element(c.lent.begin(), c.lent.end(),
                                [](const auto& a, const auto& b) { return a.used < b.used; });
      c.wait_settled(slot->used);
    }
    if (!slot) return core::err(platform_error("no free keycode to map the character to"));
    c.set_mapping(slot->code, keysym);
    slot->sym = keysym;
    c.sync();
  }
  auto s = c.fake(XCB_KEY_PRESS, slot->code);
  if (s) s = c.fake(XCB_KEY_RELEASE, slot->code);
  slot->used = std::chrono::steady_clock::now();
  xcb_flush(c.c.get());
  return s;
}

void X11Display::restore_keymap() {
  std::lock_guard lock(mu_);
  if (!conn_ || conn_->broken() || conn_->lent.empty()) return;
  Connection& c = *conn_;
  for (const auto& l : c.lent) c.wait_settled(l.used);
  for (const auto& l : c.lent) c.set_mapping(l.code, 0);
  c.lent.clear();
  c.sync();
}

core::Result<std::vector<ClientWindow>> X11Display::client_windows() {
  std::lock_guard lock(mu_);
  auto cr = connection("window list");
  if (!cr) return core::err(cr.error());
  Connection& c = **cr;
  const xcb_atom_t client_list = c.atom("_NET_CLIENT_LIST"), wm_pid = c.atom("_NET_WM_PID");
  const xcb_atom_t net_name = c.atom("_NET_WM_NAME"), utf8 = c.atom("UTF8_STRING");
  std::vector<ClientWindow> out;
  for (std::uint32_t id : c.cardinals(c.root, client_list, XCB_ATOM_WINDOW)) {
    ClientWindow w;
    w.id = id;
    if (auto pid = c.cardinals(id, wm_pid, XCB_ATOM_CARDINAL); !pid.empty()) w.pid = pid[0];
    const std::string cls = c.text(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    w.instance = cls.substr(0, cls.find('\0'));
    w.title = c.text(id, net_name, utf8);
    if (w.title.empty()) w.title = c.text(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c.c.get(), xcb_get_geometry(c.c.get(), id), nullptr));
    Reply<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(
        c.c.get(), xcb_translate_coordinates(c.c.get(), id, c.root, 0, 0), nullptr));
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c.c.get(), xcb_get_window_attributes(c.c.get(), id), nullptr));
    if (!g || !t || !a) continue;  // the window went away meanwhile
    w.rect = ScreenRect{t->dst_x, t->dst_y, g->width, g->height};
    w.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
    out.push_back(std::move(w));
  }
  return out;
}

std::optional<std::uint32_t> X11Display::active_window() {
  std::lock_guard lock(mu_);
  auto cr = connection("window list");
  if (!cr) return std::nullopt;
  auto v = (*cr)->cardinals((*cr)->root, (*cr)->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  if (v.empty() || v[0] == 0) return std::nullopt;
  return v[0];
}

core::Status X11Display::activate(std::uint32_t window) {
  std::lock_guard lock(mu_);
  auto cr = connection("window activation");
  if (!cr) return core::err(cr.error());
  Connection& c = **cr;
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = c.atom("_NET_ACTIVE_WINDOW");
  // Source 2 (a pager acting for the user) with the current server time:
  // focus-stealing prevention ignores requests without either.
  ev.data.data32[0] = 2;
  ev.data.data32[1] = c.server_time();
  ev.data.data32[2] = 0;
  auto cookie = xcb_send_event_checked(c.c.get(), 0, c.root,
                                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                       reinterpret_cast<const char*>(&ev));
  if (Reply<xcb_generic_error_t> e{xcb_request_check(c.c.get(), cookie)}) {
    return core::err(platform_error("the activation request was refused (X error " + std::to_string(e->error_code) + ")"));
  }
  return core::ok_status();
}

}  // namespace qv::platform
