// Whether an X11 display accepts a connection right now.
#pragma once

namespace qv::platform {

// `display` is a DISPLAY value; null or empty means there is none to try.
bool x11_display_reachable(const char* display);

}  // namespace qv::platform
