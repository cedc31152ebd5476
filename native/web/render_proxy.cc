#include "web/render_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/curl_headers.h"
#include "core/curl_tunnel.h"
#include "core/url.h"

namespace qv::web {

using core::err;

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr int kIdleMs = 60000;

// The far side of a relayed connection: a socket we connected, or a tunnel
// through the user's proxy.
struct Peer {
  int fd = -1;
  std::unique_ptr<core::ProxyTunnel> tunnel;
  ~Peer() {
    if (!tunnel && fd >= 0) ::close(fd);
  }
  long send(std::string_view b) {
    if (tunnel) return tunnel->send(b);
    const ssize_t n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EINTR ? -1 : -2;
    return n;
  }
  long recv(char* buf, std::size_t size) {
    if (tunnel) return tunnel->recv(buf, size);
    const ssize_t n = ::recv(fd, buf, size, 0);
    if (n < 0) return errno == EAGAIN || errno == EINTR ? -1 : -2;
    return n;
  }
};

bool send_all_fd(int fd, std::string_view b) {
  while (!b.empty()) {
    const ssize_t n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    b.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool send_all_peer(Peer& p, std::string_view b) {
  while (!b.empty()) {
    const long n = p.send(b);
    if (n == -1) {
      pollfd w{p.fd, POLLOUT, 0};
      if (::poll(&w, 1, kIdleMs) <= 0) return false;
      continue;
    }
    if (n <= 0) return false;
    b.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void refuse(int fd, int status, const std::string& reason) {
  send_all_fd(fd, "HTTP/1.1 " + std::to_string(status) + " " + reason +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

core::Result<int> connect_to(const std::vector<std::string>& addresses, std::uint16_t port) {
  std::string last = "no address";
  for (const std::string& a : addresses) {
    auto ip = parse_ip_address(a);
    if (!ip) continue;
    sockaddr_storage ss{};
    socklen_t len;
    if (ip->v4) {
      auto* s = reinterpret_cast<sockaddr_in*>(&ss);
      s->sin_family = AF_INET;
      s->sin_port = htons(port);
      std::memcpy(&s->sin_addr, ip->bytes.data(), 4);
      len = sizeof *s;
    } else {
      auto* s = reinterpret_cast<sockaddr_in6*>(&ss);
      s->sin6_family = AF_INET6;
      s->sin6_port = htons(port);
      std::memcpy(&s->sin6_addr, ip->bytes.data(), 16);
      len = sizeof *s;
    }
    const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) return fd;
    last = std::strerror(errno);
    ::close(fd);
  }
  return err(last);
}

// Copies both ways until either side closes, the proxy stops or nothing
// moves for a minute.
void relay(int client, Peer& peer, const std::atomic<bool>& stopping, int wake) {
  char buf[16384];
  for (;;) {
    pollfd fds[3] = {{client, POLLIN, 0}, {peer.fd, POLLIN, 0}, {wake, POLLIN, 0}};
    // A tunnel may hold decrypted bytes its socket no longer shows.
    const int ready = peer.tunnel ? ::poll(fds, 3, 50) : ::poll(fds, 3, kIdleMs);
    if (stopping.load() || (ready > 0 && fds[2].revents)) return;
    if (ready < 0 && errno != EINTR) return;
    if (ready == 0 && !peer.tunnel) return;
    if (fds[0].revents) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0 || !send_all_peer(peer, std::string_view(buf, static_cast<std::size_t>(n)))) return;
    }
    if (fds[1].revents || peer.tunnel) {
      const long n = peer.recv(buf, sizeof buf);
      if (n == 0 || n == -2) return;
      if (n > 0 && !send_all_fd(client, std::string_view(buf, static_cast<std::size_t>(n)))) return;
    }
  }
}

}  // namespace

core::Result<std::unique_ptr<RenderProxy>> RenderProxy::start(std::optional<std::string> upstream,
                                                              std::shared_ptr<Resolver> resolver) {
  auto p = std::unique_ptr<RenderProxy>(new RenderProxy());
  p->upstream_ = std::move(upstream);
  p->resolver_ = std::move(resolver);
  if (::pipe2(p->wake_, O_CLOEXEC) != 0) return err(std::strerror(errno));
  p->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (p->listen_fd_ < 0 || ::bind(p->listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(p->listen_fd_, 64) != 0 || ::getsockname(p->listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return err(std::strerror(errno));
  }
  p->port_ = ntohs(a.sin_port);
  p->acceptor_ = std::thread([raw = p.get()] { raw->accept_loop(); });
  return p;
}

RenderProxy::~RenderProxy() {
  stopping_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

std::string RenderProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RenderProxy::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (stopping_.load() || fds[1].revents) return;
    if (!fds[0].revents) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    threads_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void RenderProxy::serve(int fd) {
  // The request head, as the browser sends it to a proxy.
  std::string head;
  char buf[4096];
  std::size_t end = std::string::npos;
  while (end == std::string::npos) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, kIdleMs) <= 0 || fds[1].revents) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
    if (head.size() > kMaxHead) return refuse(fd, 431, "Request Header Fields Too Large");
    end = head.find("\r\n\r\n");
  }
  std::string rest = head.substr(end + 4);
  head.resize(end + 2);
  const std::size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return refuse(fd, 400, "Bad Request");
  const std::string method = line.substr(0, sp1);
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = line.substr(sp2 + 1);
  const bool tunnel = method == "CONNECT";

  auto url = core::parse_url(tunnel ? "https://" + target + "/" : target);
  if (!url || (!tunnel && url->scheme != "http") || !url->has_host()) return refuse(fd, 400, "Bad Request");
  auto clearance = check_fetch_host(*url, false, upstream_, *resolver_);
  if (!clearance) return refuse(fd, 403, "Forbidden");
  const std::uint16_t port = url->port.value_or(tunnel ? 443 : 80);

  Peer peer;
  if (upstream_) {
    auto t = core::ProxyTunnel::open(*upstream_, url->host.text, port, std::chrono::seconds(10));
    if (!t) return refuse(fd, 502, "Bad Gateway");
    peer.tunnel = std::move(*t);
    peer.fd = peer.tunnel->fd();
  } else {
    auto s = connect_to(clearance->addresses.value_or(std::vector<std::string>{}), port);
    if (!s) return refuse(fd, 502, "Bad Gateway");
    peer.fd = *s;
  }

  if (tunnel) {
    if (!send_all_fd(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
  } else {
    // One request per connection, in origin form, without the proxy's own
    // headers.
    std::string out = method + " " + url->pathname() + url->search() + " " + version + "\r\n";
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
      const std::size_t eol = head.find("\r\n", pos);
      const std::string h = head.substr(pos, eol - pos);
      pos = eol + 2;
      const std::string name = core::ascii_lower(h.substr(0, h.find(':')));
      if (name == "connection" || name == "proxy-connection" || name == "proxy-authorization" || name == "keep-alive") {
        continue;
      }
      out += h + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    if (!send_all_peer(peer, out)) return;
  }
  if (!rest.empty() && !send_all_peer(peer, rest)) return;
  relay(fd, peer, stopping_, wake_[0]);
}

}  // namespace qv::web
