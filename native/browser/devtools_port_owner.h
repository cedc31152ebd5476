// Whether a DevTools port read from a profile's "DevToolsActivePort" may be
// connected to. The file only says a port; after the browser that wrote it
// ended, any local user may listen there, and our CDP traffic (page contents,
// cookies) must never reach such a process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace qv::browser {

// True when something listens on 127.0.0.1:`port` and every listener that
// could take a connection to that address (127.0.0.1, 0.0.0.0, ::,
// ::ffff:127.0.0.1) belongs to this process's effective user, as
// /proc/net/tcp and /proc/net/tcp6 show. Nothing listening reads as false.
bool loopback_listener_is_ours(std::uint16_t port);

// The same decision over the two tables' texts, for a given user.
bool loopback_listener_owned_by(std::string_view tcp, std::string_view tcp6, std::uint16_t port, uid_t uid);

}  // namespace qv::browser
