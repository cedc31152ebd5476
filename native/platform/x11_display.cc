#include "platform/x11_display.h"

#include <xcb/xcb.h>

#include <memory>

namespace qv::platform {
namespace {

struct XcbDisconnect {
  // Also right for the error object xcb_connect returns on failure.
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

}  // namespace

bool x11_display_reachable(const char* display) {
  if (display == nullptr || *display == '\0') return false;
  std::unique_ptr<xcb_connection_t, XcbDisconnect> connection(xcb_connect(display, nullptr));
  return connection && xcb_connection_has_error(connection.get()) == 0;
}

}  // namespace qv::platform
