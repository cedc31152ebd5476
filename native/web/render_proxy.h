// The only way out of a headless render: a proxy on loopback, one per
// render, that runs the host guard on every CONNECT and every absolute-form
// request, connects only to the addresses it checked, and chains to the
// user's proxy when one is set. Redirects, subresources and scripts of the
// page therefore reach public hosts only.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "web/url_guard.h"

namespace qv::web {

class RenderProxy {
 public:
  // Listens on 127.0.0.1 (a free port).
  static core::Result<std::unique_ptr<RenderProxy>> start(std::optional<std::string> upstream,
                                                          std::shared_ptr<Resolver> resolver);
  ~RenderProxy();
  RenderProxy(const RenderProxy&) = delete;
  RenderProxy& operator=(const RenderProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;

 private:
  RenderProxy() = default;
  void accept_loop();
  void serve(int fd);

  std::optional<std::string> upstream_;
  std::shared_ptr<Resolver> resolver_;
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // written on stop, so every wait ends
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace qv::web
