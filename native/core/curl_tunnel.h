// A byte stream to host:port opened through a proxy (an HTTP CONNECT tunnel,
// or SOCKS), for relays that must reach a peer only the proxy can reach.
// Blocking; one owner thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/curl_handles.h"
#include "core/result.h"

namespace qv::core {

class ProxyTunnel {
 public:
  // Connects through `proxy` to `host` (a name or a bracketed IPv6 literal)
  // and `port`; libcurl's description on failure.
  static Result<std::unique_ptr<ProxyTunnel>> open(const std::string& proxy, const std::string& host, std::uint16_t port,
                                                   std::chrono::milliseconds connect_timeout);
  // The socket to poll for readability and writability.
  int fd() const { return fd_; }
  // Bytes sent or received (0 on a closed peer for recv), -1 for "try again
  // after poll", or -2 on failure.
  long send(std::string_view bytes);
  long recv(char* buf, std::size_t size);

 private:
  CurlEasy easy_;
  int fd_ = -1;
};

}  // namespace qv::core
