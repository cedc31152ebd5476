// A small X client for the end-to-end tests:
//
//   x11-tool find    (--window ID | --name TITLE)
//       prints the id of the viewable top-level window with that exact title
//   x11-tool drop    (--window ID | --name TITLE) [--at X,Y] [--passes N] [--leave] [--hold] URI...
//       acts as an XDND source: offers the URIs as text/uri-list, moves over
//       the window at X,Y (window-relative; default its centre) and once more
//       five pixels further, then drops (or leaves) and waits for the answer;
//       with N passes it first leaves and comes back N-1 times, as a pointer
//       that wanders out of the window and in again; with --hold it then
//       prints "holding" and keeps its window until standard input closes,
//       as a source application that stays open (GTK can lose a leave whose
//       source window is already gone)
//   x11-tool capture (--window ID | --name TITLE)
//       writes the window's pixels to standard output as a binary PPM
//
// Every run ends within --timeout-ms (default 10000): a test must fail, not
// hang, when the target never answers. Progress goes to standard output as
// "key value" lines (drop) so a test can see how far the protocol got.
#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Carries a failure up to main, which prints the text on standard error and exits with 1.
// Unwinding on the way runs the destructors of the objects already built.
struct Fail : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Replies and events from xcb are malloc'd.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XPtr = std::unique_ptr<T, FreeDeleter>;

// Owns the one X connection of a run and cannot be copied, since a second owner would disconnect
// it twice. screen_ points into setup data that belongs to the connection, so it must not be used
// after the disconnect.
class Connection {
 public:
  Connection() {
    int screen_no = 0;
    conn_ = xcb_connect(nullptr, &screen_no);
    // xcb_connect reports failure through the object it returns, not through a null pointer, and
    // that object still has to be released with xcb_disconnect.
    if (xcb_connection_has_error(conn_)) {
      xcb_disconnect(conn_);
      throw Fail("cannot connect to the X display");
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    // The display name may select a screen other than the first, and the screens can only be
    // stepped through in order. Index 2 takes two steps; rem falls to zero if there are not that
    // many.
    for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) throw Fail("no such screen");
    screen_ = it.data;
  }
  ~Connection() { xcb_disconnect(conn_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return conn_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }

  xcb_atom_t atom(std::string_view name) {
    // The 0 is only_if_exists, so a name the server does not know yet is created. Each call waits
    // for a full round trip.
    auto cookie = xcb_intern_atom(conn_, 0, static_cast<uint16_t>(name.size()), name.data());
    XPtr<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(conn_, cookie, nullptr));
    if (!r) throw Fail("cannot intern atom " + std::string(name));
    return r->atom;
  }

  // The property's raw bytes, or nothing when it is absent.
  std::optional<std::string> property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    // The length counts 32-bit units, so at most 4 MiB is fetched. A property stored under a type
    // other than the one asked for comes back with its real type but no bytes, which gives an
    // empty string here and not nullopt. Callers that copy a number out must therefore check the
    // size first.
    auto cookie = xcb_get_property(conn_, 0, w, prop, type, 0, 1 << 20);
    XPtr<xcb_get_property_reply_t> r(xcb_get_property_reply(conn_, cookie, nullptr));
    if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
    const auto* data = static_cast<const char*>(xcb_get_property_value(r.get()));
    return std::string(data, data + xcb_get_property_value_length(r.get()));
  }

  void flush() {
    if (xcb_flush(conn_) <= 0) throw Fail("lost the X connection");
  }

  // The next event, or null once the deadline has passed.
  XPtr<xcb_generic_event_t> wait_event(Clock::time_point deadline) {
    for (;;) {
      // The queue comes before the poll because xcb may already have read events off the socket
      // while waiting for a reply; polling the descriptor would then sleep although an event is at
      // hand. It also comes before the deadline check, so an event that has arrived is still
      // delivered late.
      if (auto* e = xcb_poll_for_event(conn_)) return XPtr<xcb_generic_event_t>(e);
      if (xcb_connection_has_error(conn_)) throw Fail("lost the X connection");
      // Worked out anew on each turn, since poll can return early or for data that holds no
      // complete event.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return nullptr;
      pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    }
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

std::string window_name(Connection& x, xcb_window_t w) {
  if (auto n = x.property(w, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"))) return *n;
  if (auto n = x.property(w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY)) return *n;
  return {};
}

bool viewable(Connection& x, xcb_window_t w) {
  XPtr<xcb_get_window_attributes_reply_t> a(
      xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), w), nullptr));
  return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Depth-first below `parent`, a few levels deep so a reparenting window
// manager's frames do not hide the client window.
std::optional<xcb_window_t> find_named(Connection& x, xcb_window_t parent, const std::string& name, int depth) {
  XPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), parent), nullptr));
  if (!tree) return std::nullopt;
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  const int n = xcb_query_tree_children_length(tree.get());
  for (int i = n - 1; i >= 0; --i) {  // topmost first
    // The server calls a window viewable only when it and its ancestors are mapped, so an
    // unviewable child is skipped together with its whole subtree.
    if (!viewable(x, kids[i])) continue;
    if (window_name(x, kids[i]) == name) return kids[i];
    // depth is the number of further levels allowed below these children. Started with 2 at the
    // root, the search covers children, grandchildren and great-grandchildren. A window's own name
    // is compared before its descendants are searched.
    if (depth > 0)
      if (auto w = find_named(x, kids[i], name, depth - 1)) return w;
  }
  return std::nullopt;
}

struct Options {
  std::string command;
  std::optional<xcb_window_t> window;
  std::string name;
  std::optional<std::pair<int, int>> at;
  bool leave = false;
  bool hold = false;
  int passes = 1;
  int timeout_ms = 10000;
  std::vector<std::string> uris;
};

Options parse(int argc, char** argv) {
  if (argc < 2) throw Fail("usage: x11-tool find|drop|capture (--window ID | --name TITLE) [--at X,Y] [--passes N] [--leave] [--hold] [--timeout-ms N] [URI...]");
  Options o;
  o.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read the value as an
    // option or URI of its own.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw Fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--window") {
      // Base 0 accepts decimal as well as the 0x form that find prints, so that output can be
      // passed straight back in.
      o.window = static_cast<xcb_window_t>(std::stoul(value(), nullptr, 0));
    } else if (a == "--name") {
      o.name = value();
    } else if (a == "--at") {
      const std::string v = value();
      int px = 0, py = 0;
      if (std::sscanf(v.c_str(), "%d,%d", &px, &py) != 2) throw Fail("--at wants X,Y");
      o.at = std::make_pair(px, py);
    } else if (a == "--passes") {
      o.passes = std::stoi(value());
      if (o.passes < 1) throw Fail("--passes wants at least 1");
    } else if (a == "--leave") {
      o.leave = true;
    } else if (a == "--hold") {
      o.hold = true;
    } else if (a == "--timeout-ms") {
      o.timeout_ms = std::stoi(value());
    } else if (a.starts_with("--")) {
      throw Fail("unknown option " + a);
    } else {
      o.uris.push_back(a);
    }
  }
  if (!o.window && o.name.empty()) throw Fail("give --window ID or --name TITLE");
  return o;
}

xcb_window_t target_window(Connection& x, const Options& o) {
  // An explicit ID wins over a name and is not looked up here; geometry() is where drop and
  // capture notice that no such window exists.
  if (o.window) return *o.window;
  if (auto w = find_named(x, x.root(), o.name, 2)) return *w;
  throw Fail("no viewable window named \"" + o.name + "\"");
}

// ---- XDND source --------------------------------------------------------------

class DropSource {
 public:
  // Makes the object ready to send: it checks the target, creates the source window and takes the
  // selection. After that the calls must run in protocol order, enter, then move, then either
  // leave or drop; another enter may follow a leave. One deadline covers the timestamp and the
  // later waits together.
  DropSource(Connection& x, xcb_window_t target, std::string uri_list, Clock::time_point deadline)
      : x_(x), target_(target), uri_list_(std::move(uri_list)), deadline_(deadline) {
    aware_ = x.atom("XdndAware");
    proxy_ = x.atom("XdndProxy");
    selection_ = x.atom("XdndSelection");
    enter_ = x.atom("XdndEnter");
    position_ = x.atom("XdndPosition");
    status_ = x.atom("XdndStatus");
    leave_ = x.atom("XdndLeave");
    drop_ = x.atom("XdndDrop");
    finished_ = x.atom("XdndFinished");
    copy_ = x.atom("XdndActionCopy");
    uri_type_ = x.atom("text/uri-list");
    targets_ = x.atom("TARGETS");

    auto version = x.property(target_, aware_, XCB_ATOM_ATOM);
    if (!version || version->size() < 4) throw Fail("the window is not XdndAware");
    uint32_t v = 0;
    std::memcpy(&v, version->data(), 4);
    if (v < 3) throw Fail("the window speaks XDND version " + std::to_string(v) + ", below 3");
    // Both sides use the lower of their versions, with 5 as the ceiling here: a target announcing
    // 4 gets 4, one announcing 7 gets 5.
    version_ = v < 5 ? v : 5;
    // A proxy receives the messages; the window named in them stays the target.
    messages_to_ = target_;
    if (auto p = x.property(target_, proxy_, XCB_ATOM_WINDOW); p && p->size() >= 4) std::memcpy(&messages_to_, p->data(), 4);

    source_ = xcb_generate_id(x.get());
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The 1x1 window is never mapped. It exists to own the selection and to receive the target's
    // replies, and its property-change mask is what lets server_time() see an event.
    xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, source_, x.root(), -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    time_ = server_time();
    xcb_set_selection_owner(x.get(), source_, selection_, time_);
    // Setting the owner has no reply, and the server ignores it when the timestamp is unsuitable,
    // so ownership is read back before any message is sent.
    XPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(x.get(), xcb_get_selection_owner(x.get(), selection_), nullptr));
    if (!owner || owner->owner != source_) throw Fail("could not own XdndSelection");
  }
  // Destroying the owner window also gives up the selection, so the target can no longer fetch the
  // URIs. run_drop keeps this object alive through the hold for that reason.
  ~DropSource() {
    xcb_destroy_window(x_.get(), source_);
    xcb_flush(x_.get());
  }
  DropSource(const DropSource&) = delete;
  DropSource& operator=(const DropSource&) = delete;

  void enter() {
    // The version sits in the top byte, so 5 becomes 0x05000000. The low bit stays clear, which
    // tells the target that the types are listed in the message itself; only the first of the
    // three type slots is used.
    send(enter_, {source_, version_ << 24, uri_type_, 0, 0});
    std::printf("enter version %u\n", version_);
  }

  // Returns whether the target accepts a drop at this point.
  bool move(int root_x, int root_y) {
    // Root coordinates share one word, x in the high half and y in the low half: 100,200 gives 100
    // * 65536 + 200 = 6553800. The mask on y keeps the sign bits of a negative value from
    // overwriting x.
    send(position_, {source_, 0, (static_cast<uint32_t>(root_x) << 16) | (static_cast<uint32_t>(root_y) & 0xffff), time_, copy_});
    // Waiting here means the next position goes out only after this one has been answered.
    auto status = wait_for(status_, "XdndStatus");
    const bool accepted = status.data32[1] & 1;
    std::printf("status %d,%d accept %d\n", root_x, root_y, accepted ? 1 : 0);
    return accepted;
  }

  void leave() {
    send(leave_, {source_, 0, 0, 0, 0});
    std::printf("leave\n");
  }

  // Returns whether the target reports the drop as done.
  bool drop() {
    send(drop_, {source_, 0, time_, 0, 0});
    // The target normally fetches the data between the drop and its finished message, and
    // wait_for() serves that request. A plain wait that ignored selection requests would leave
    // both sides waiting until the deadline.
    auto finished = wait_for(finished_, "XdndFinished");
    // Before version 5 the finished message carries no success flag.
    const bool ok = version_ < 5 || (finished.data32[1] & 1);
    std::printf("finished %d requests %d\n", ok ? 1 : 0, requests_);
    return ok;
  }

 private:
  void send(xcb_atom_t type, std::initializer_list<uint32_t> data) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = target_;
    ev.type = type;
    int i = 0;
    // A format 32 client message has room for five words, so data must not hold more than that.
    for (uint32_t d : data) ev.data.data32[i++] = d;
    xcb_send_event(x_.get(), 0, messages_to_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    x_.flush();
  }

  // A timestamp from the server: selection times must not run ahead of it.
  xcb_timestamp_t server_time() {
    const char name[] = "qv-xdnd-source";
    // Rewriting a property makes the server send a PropertyNotify stamped with its own clock; the
    // text written does not matter to the protocol. Other events that arrive in this loop are
    // dropped.
    xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, source_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof name - 1, name);
    x_.flush();
    for (;;) {
      auto e = x_.wait_event(deadline_);
      if (!e) throw Fail("timed out waiting for a server timestamp");
      if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e.get());
        if (p->window == source_) return p->time;
      }
    }
  }

  // Serves selection requests until the client message `type` arrives.
  xcb_client_message_data_t wait_for(xcb_atom_t type, const char* what) {
    for (;;) {
      auto e = x_.wait_event(deadline_);
      if (!e) throw Fail(std::string("timed out waiting for ") + what);
      // The top bit marks events sent by another client and must be masked off. A status message
      // arrives that way, as 161, and only 161 & 0x7f = 33 matches XCB_CLIENT_MESSAGE.
      switch (e->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST:
          answer(*reinterpret_cast<xcb_selection_request_event_t*>(e.get()));
          break;
        case XCB_CLIENT_MESSAGE: {
          auto* m = reinterpret_cast<xcb_client_message_event_t*>(e.get());
          if (m->type == type && m->window == source_) return m->data;
          break;
        }
        // Requests sent without asking for a reply report their errors through the event queue
        // with type 0. A target window that disappears during the drag can surface here, so the
        // run fails with the error code before the deadline.
        case 0: {
          auto* err = reinterpret_cast<xcb_generic_error_t*>(e.get());
          throw Fail("X error " + std::to_string(err->error_code) + " while waiting for " + what);
        }
        default:
          break;
      }
    }
  }

  void answer(const xcb_selection_request_event_t& req) {
    // Old clients may leave the property empty, and the convention is then to store the data under
    // the target's name. From here on, XCB_ATOM_NONE in property means the request is refused, and
    // the requestor is notified in either case.
    xcb_atom_t property = req.property == XCB_ATOM_NONE ? req.target : req.property;
    if (req.selection != selection_) {
      property = XCB_ATOM_NONE;
    } else if (req.target == uri_type_) {
      xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, req.requestor, property, uri_type_, 8,
                          static_cast<uint32_t>(uri_list_.size()), uri_list_.data());
      // Only deliveries of the URI list are counted, including those made during a move; TARGETS
      // queries and refusals are not. The total appears on the "finished" line.
      ++requests_;
    } else if (req.target == targets_) {
      const xcb_atom_t list[] = {targets_, uri_type_};
      xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_ATOM, 32, 2, list);
    } else {
      property = XCB_ATOM_NONE;  // a type we do not offer
    }
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = req.time;
    n.requestor = req.requestor;
    n.selection = req.selection;
    n.target = req.target;
    n.property = property;
    xcb_send_event(x_.get(), 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    x_.flush();
  }

  Connection& x_;
  xcb_window_t target_;
  xcb_window_t messages_to_ = XCB_WINDOW_NONE;
  xcb_window_t source_ = XCB_WINDOW_NONE;
  std::string uri_list_;
  Clock::time_point deadline_;
  xcb_timestamp_t time_ = XCB_CURRENT_TIME;
  uint32_t version_ = 5;
  int requests_ = 0;
  xcb_atom_t aware_, proxy_, selection_, enter_, position_, status_, leave_, drop_, finished_, copy_, uri_type_, targets_;
};

struct Geometry {
  int root_x, root_y, width, height;
};

Geometry geometry(Connection& x, xcb_window_t w) {
  XPtr<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), w), nullptr));
  if (!g) throw Fail("no such window");
  // GetGeometry gives a position relative to the parent, which may be a window manager's frame.
  // Translating the window's own 0,0 gives the root position that XDND needs.
  XPtr<xcb_translate_coordinates_reply_t> t(
      xcb_translate_coordinates_reply(x.get(), xcb_translate_coordinates(x.get(), w, x.root(), 0, 0), nullptr));
  if (!t) throw Fail("cannot place the window");
  return {t->dst_x, t->dst_y, g->width, g->height};
}

// Waits until standard input reaches its end or the deadline passes.
void hold_until_released(Clock::time_point deadline) {
  std::printf("holding\n");
  // Standard output is buffered when it is a pipe, so without the flush a test waiting for
  // "holding" would not see it while the tool waits for the test.
  std::fflush(stdout);
  char buf[256];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw Fail("nobody released the held source");
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    // Input is read and thrown away; only end of file or a read error releases the hold. A closed
    // pipe also makes poll return, and read then gives 0.
    if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) return;
  }
}

int run_drop(Connection& x, const Options& o, Clock::time_point deadline) {
  if (o.uris.empty()) throw Fail("drop needs at least one URI");
  const xcb_window_t target = target_window(x, o);
  const Geometry g = geometry(x, target);
  const auto [ax, ay] = o.at.value_or(std::make_pair(g.width / 2, g.height / 2));
  // text/uri-list lines end in CRLF.
  std::string list;
  for (const auto& u : o.uris) list += u + "\r\n";

  DropSource src(x, target, list, deadline);
  int rc = 0;
  // With three passes the loop leaves twice and drops on the third, or leaves there too with
  // --leave. A refused position ends the run at once with 3, even if passes remain. A drop that
  // the target reports as failed gives 4.
  for (int pass = 1;; ++pass) {
    src.enter();
    bool accepted = src.move(g.root_x + ax, g.root_y + ay);
    // The move stands on the left of && so that it is sent even when the first position was
    // refused. Both positions must be accepted for a drop.
    accepted = src.move(g.root_x + ax + 5, g.root_y + ay + 5) && accepted;
    if (!accepted) {
      src.leave();
      rc = 3;
      break;
    }
    if (pass < o.passes || o.leave) {
      src.leave();
      if (pass < o.passes) continue;
      break;
    }
    rc = src.drop() ? 0 : 4;
    break;
  }
  if (o.hold) hold_until_released(deadline);
  return rc;
}

// ---- capture ------------------------------------------------------------------

int shift_of(uint32_t mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

int run_capture(Connection& x, const Options& o) {
  const xcb_window_t w = target_window(x, o);
  XPtr<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), w), nullptr));
  // GetImage fails on a window that is not viewable, and a window given by ID has not been checked
  // for that yet.
  if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) throw Fail("the window is not viewable");
  const Geometry g = geometry(x, w);

  XPtr<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), w), nullptr));
  if (!geo) throw Fail("no such window");
  const uint8_t depth = geo->depth;
  const xcb_visualtype_t* visual = nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(x.screen()); d.rem && !visual; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == attrs->visual) {
        visual = v.data;
        break;
      }
  if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR) throw Fail("the window's visual is not true colour");
  const xcb_setup_t* setup = xcb_get_setup(x.get());
  int bpp = 0;
  // Depth is the number of meaningful bits and not the storage size: a depth of 24 is commonly
  // stored in 32 bits per pixel, so the size is looked up in the server's format list.
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == depth) bpp = f.data->bits_per_pixel;
  if (bpp != 32 && bpp != 24) throw Fail("unsupported pixel size " + std::to_string(bpp));

  xcb_generic_error_t* err = nullptr;
  XPtr<xcb_get_image_reply_t> img(xcb_get_image_reply(
      x.get(), xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, g.width, g.height, ~0u), &err));
  XPtr<xcb_generic_error_t> err_owner(err);
  if (!img) throw Fail("GetImage failed" + (err ? " with X error " + std::to_string(err->error_code) : std::string()));

  const uint8_t* data = xcb_get_image_data(img.get());
  const int bytes_pp = bpp / 8;
  const int pad = setup->bitmap_format_scanline_pad;
  // Rows are padded to a multiple of pad bits. Five pixels of 24 bits are 120 bits; with a pad of
  // 32 that rounds up to 128, so a row takes 16 bytes, of which 15 hold pixels.
  const size_t stride = ((static_cast<size_t>(g.width) * bpp + pad - 1) / pad) * pad / 8;
  if (static_cast<size_t>(xcb_get_image_data_length(img.get())) < stride * g.height) throw Fail("short image");
  const bool lsb = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  const uint32_t masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};

  // The whole image is built in memory first, so a failure up to this point writes no partial PPM.
  std::string out = "P6\n" + std::to_string(g.width) + " " + std::to_string(g.height) + "\n255\n";
  const size_t header = out.size();
  out.resize(header + static_cast<size_t>(g.width) * g.height * 3);
  char* dst = out.data() + header;
  for (int row = 0; row < g.height; ++row) {
    const uint8_t* p = data + row * stride;
    for (int col = 0; col < g.width; ++col, p += bytes_pp) {
      uint32_t pixel = 0;
      // Puts the bytes together in the server's order, not the host's, so b = 0 always supplies
      // the lowest eight bits.
      for (int b = 0; b < bytes_pp; ++b) pixel |= static_cast<uint32_t>(p[lsb ? b : bytes_pp - 1 - b]) << (8 * b);
      for (uint32_t m : masks) {
        // max is the channel's largest value, and scaling by it handles widths other than eight
        // bits: in a ten-bit channel 512 * 255 / 1023 gives 127. An empty mask gives max 0 and is
        // written as 0, which avoids dividing by it.
        const uint32_t max = m >> shift_of(m);
        const uint32_t v = (pixel & m) >> shift_of(m);
        *dst++ = static_cast<char>(max ? v * 255 / max : 0);
      }
    }
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) throw Fail("cannot write the image");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = parse(argc, argv);
    // The whole run is bounded, whatever the X server or the target does.
    ::alarm(static_cast<unsigned>((o.timeout_ms + 999) / 1000 + 1));
    // The alarm above is set to go off after this deadline: 10000 ms gives 10999 / 1000 + 1 = 11
    // seconds. Waits that watch the deadline can thus fail with a message first, while a blocking
    // xcb reply call, which knows no deadline, is ended by the signal.
    const auto deadline = Clock::now() + std::chrono::milliseconds(o.timeout_ms);
    Connection x;
    int rc = 2;
    if (o.command == "find") {
      std::printf("0x%x\n", target_window(x, o));
      rc = 0;
    } else if (o.command == "drop") {
      rc = run_drop(x, o, deadline);
    } else if (o.command == "capture") {
      rc = run_capture(x, o);
    } else {
      throw Fail("unknown command " + o.command);
    }
    std::fflush(stdout);
    return rc;
  } catch (const std::exception& e) {
    // Flushed before the error is printed, so the progress lines reach the test ahead of the
    // reason for the failure.
    std::fflush(stdout);
    std::fprintf(stderr, "x11-tool: %s\n", e.what());
    return 1;
  }
}
