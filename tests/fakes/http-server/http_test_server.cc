/*
 * Runs a small HTTP/1.1 server, plain or over TLS, that answers by path with handlers set by the
 * test and logs what it received. An acceptor thread starts one thread per connection, which reads
 * a single request, logs it, lets the handler write through an HttpConn and then closes. The log,
 * handlers, descriptors and threads are shared under mu_, and stopping_ ends the waits. A handler
 * must be registered before its request arrives, or the answer is 404. The destructor shuts the
 * sockets down and joins the threads before it closes the listener.
 */
#include "http-server/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace qv::fakes {
namespace {

std::string lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// serve() stores names in lower case, so only the argument needs folding here. If a header was
// sent more than once, the first value is returned.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  const std::string n = lower(std::string(name));
  for (const auto& [k, v] : headers) {
    if (k == n) return v;
  }
  return std::nullopt;
}

bool HttpConn::write(std::string_view bytes) {
  if (ssl_) {
    while (!bytes.empty()) {
      int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      written_ += static_cast<std::size_t>(n);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  while (!bytes.empty()) {
    // MSG_DONTWAIT makes a full send buffer show up as EAGAIN, which is how blocked_ comes to be
    // set while the client is not reading. MSG_NOSIGNAL turns a closed peer into an error return
    // and not a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      written_ += static_cast<std::size_t>(n);
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      blocked_ = true;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 60000);
      blocked_ = false;
      if (!(p.revents & POLLOUT)) return false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

bool HttpConn::head(int status, std::string_view reason,
                    const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [k, v] : headers) h += k + ": " + v + "\r\n";
  h += "Connection: close\r\n\r\n";
  return write(h);
}

bool HttpConn::chunk(std::string_view data) {
  char size[32];
  // The size is written in hexadecimal, so 26 bytes start with "1a". Empty data would produce "0"
  // and two line ends, the same bytes as end_chunks(), and so would end the body early.
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string c = size;
  c.append(data);
  c += "\r\n";
  return write(c);
}

bool HttpConn::end_chunks() { return write("0\r\n\r\n"); }

bool HttpConn::respond(int status, std::string_view reason, std::string_view body,
                       std::vector<std::pair<std::string, std::string>> headers) {
  if (status != 204 && status != 304) headers.emplace_back("Content-Length", std::to_string(body.size()));
  return head(status, reason, headers) && write(body);
}

void Gate::open(int n) {
  {
    std::lock_guard lock(mu_);
    opened_ += n;
  }
  cv_.notify_all();
}

// opened_ only grows, so two calls of open(1) satisfy a wait for 2, and a gate opened beforehand
// does not block. The result is false only if the server stops first.
bool Gate::wait_for(int n, const std::atomic<bool>& stopping) {
  std::unique_lock lock(mu_);
  // Polls the stop flag too, so a gate never outlives its server's wait.
  while (opened_ < n && !stopping.load()) cv_.wait_for(lock, std::chrono::milliseconds(50));
  return opened_ >= n;
}

HttpTestServer::HttpTestServer(std::string bind_address, SSL_CTX* tls, int port)
    : address_(std::move(bind_address)), tls_(tls) {
  const bool v6 = address_.find(':') != std::string::npos;
  listen_fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return;
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET6, address_.c_str(), &a->sin6_addr);
    len = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address_.c_str(), &a->sin_addr);
    len = sizeof(sockaddr_in);
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len);
  // With port 0 the kernel picks a free port, and reading the address back is what makes it known
  // to origin(). The early returns above leave the acceptor unstarted, which the destructor allows
  // for.
  port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port) : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  stopping_ = true;
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  {
    // Taking mu_ after setting stopping_ also protects stall(): its thread either sees the flag or
    // is already waiting when the notify below comes, so the wake-up cannot be lost.
    std::lock_guard lock(mu_);
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // The threads are moved out and joined without the lock, because serve() needs mu_ to finish.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string HttpTestServer::origin() const {
  const bool v6 = address_.find(':') != std::string::npos;
  return std::string(tls_ ? "https://" : "http://") + (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

void HttpTestServer::on(const std::string& path, Handler h) {
  std::lock_guard lock(mu_);
  handlers_[path] = std::move(h);
}

std::vector<LoggedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<LoggedRequest> HttpTestServer::requests_to(const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<LoggedRequest> out;
  for (const auto& r : log_) {
    if (r.path() == path) out.push_back(r);
  }
  return out;
}

bool HttpTestServer::wait_requests(const std::string& path, std::size_t n) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
    std::size_t c = 0;
    for (const auto& r : log_) c += r.path() == path;
    return c >= n;
  });
}

void HttpTestServer::stall() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return stopping_.load(); });
}

void HttpTestServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Checking stopping_ under the lock leaves no gap: a new connection is either listed in time
    // for the destructor to shut it down, or closed right here.
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    conns_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpTestServer::serve(int fd) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(tls_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ssl = nullptr;
      std::lock_guard lock(mu_);
      std::erase(conns_, fd);
      ::close(fd);
      return;
    }
  }
  auto receive = [fd, ssl](char* into, std::size_t size) -> ssize_t {
    if (ssl) return SSL_read(ssl, into, static_cast<int>(size));
    return ::recv(fd, into, size, 0);
  };
  std::string buf;
  char tmp[8192];
  std::size_t head_end;
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = receive(tmp, sizeof tmp);
    if (n <= 0) break;
    buf.append(tmp, static_cast<std::size_t>(n));
    // A TLS handshake on a plain listener: hang up rather than wait.
    if (!ssl && buf[0] == '\x16') break;
  }
  if (head_end == std::string::npos) {
    if (ssl) SSL_free(ssl);
    std::lock_guard lock(mu_);
    std::erase(conns_, fd);
    ::close(fd);
    return;
  }
  LoggedRequest req;
  {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    char text[INET6_ADDRSTRLEN] = {0};
    if (ss.ss_family == AF_INET6) ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, text, sizeof text);
    else ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, text, sizeof text);
    req.local_address = text;
  }
  std::string_view head(buf.data(), head_end);
  auto line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  auto sp1 = first.find(' ');
  auto sp2 = first.find(' ', sp1 + 1);
  req.method = std::string(first.substr(0, sp1));
  req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view l = head.substr(pos, e - pos);
    if (auto c = l.find(':'); c != std::string_view::npos) {
      req.headers.emplace_back(lower(std::string(l.substr(0, c))), trim(l.substr(c + 1)));
    }
    pos = e + 2;
  }
  std::string body = buf.substr(head_end + 4);
  // Only Content-Length makes the server read on. With a length of 10 and 4 bytes already received
  // along with the head, 6 more are awaited; if the peer closes early, the short body is logged as
  // it is.
  if (auto cl = req.header("content-length")) {
    const std::size_t want = std::stoul(*cl);
    while (body.size() < want) {
      ssize_t n = receive(tmp, sizeof tmp);
      if (n <= 0) break;
      body.append(tmp, static_cast<std::size_t>(n));
    }
  }
  req.body = std::move(body);
  Handler h;
  {
    std::lock_guard lock(mu_);
    // Logged before the handler runs, so wait_requests() can report a request whose handler is
    // still blocked. The handler is copied and called after the lock is released, since one that
    // calls stall() has to take mu_ itself.
    log_.push_back(req);
    auto it = handlers_.find(req.path());
    if (it != handlers_.end()) h = it->second;
  }
  cv_.notify_all();
  HttpConn conn(fd, ssl);
  if (h) h(req, conn);
  else conn.respond(404, "Not Found", "no handler");
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::shutdown(fd, SHUT_WR);
  // Drain until the peer closes, so it reads everything we sent.
  pollfd p{fd, POLLIN, 0};
  while (!stopping_ && ::poll(&p, 1, 200) >= 0) {
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      if (::recv(fd, tmp, sizeof tmp, 0) <= 0) break;
    }
  }
  std::lock_guard lock(mu_);
  // The descriptor leaves the list before it is closed, under one lock. Otherwise the destructor
  // could shut down an unrelated socket that had been given the same number.
  std::erase(conns_, fd);
  ::close(fd);
}

}  // namespace qv::fakes
