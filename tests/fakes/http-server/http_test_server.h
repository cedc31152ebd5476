// A loopback HTTP/1.1 server for tests: binds the address it is given, logs
// every request, and lets each test script its answers (streamed in lock
// step with the test, 204s, redirects, stalls) through per-path handlers.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qv::fakes {

struct LoggedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string local_address;  // the address the request arrived at

  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
  std::string path() const { return target.substr(0, target.find('?')); }
};

// One accepted connection, written by a handler.
class HttpConn {
 public:
  explicit HttpConn(int fd, SSL* ssl = nullptr) : fd_(fd), ssl_(ssl) {}
  bool write(std::string_view bytes);
  // Status line and headers; "Connection: close" is always added.
  bool head(int status, std::string_view reason, const std::vector<std::pair<std::string, std::string>>& headers);
  bool chunk(std::string_view data);  // one chunk of a chunked body
  bool end_chunks();
  // A complete answer with a Content-Length body.
  bool respond(int status, std::string_view reason, std::string_view body,
               std::vector<std::pair<std::string, std::string>> headers = {});
  int fd() const { return fd_; }
  // Bytes written so far, and whether the last write is waiting for the peer.
  std::size_t written() const { return written_.load(); }
  bool blocked() const { return blocked_.load(); }

 private:
  int fd_;
  SSL* ssl_;
  std::atomic<std::size_t> written_{0};
  std::atomic<bool> blocked_{false};
};

// A counter that a streaming handler waits on: the test opens it once per
// step, so the server sends frame k+1 only after the test saw frame k.
class Gate {
 public:
  void open(int n = 1);
  // Waits until opened `n` times in all; false when the server stops first.
  bool wait_for(int n, const std::atomic<bool>& stopping);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int opened_ = 0;
};

class HttpTestServer {
 public:
  using Handler = std::function<void(const LoggedRequest&, HttpConn&)>;

  // With `tls` (a server context, e.g. from TestCa) it speaks HTTPS. Port 0
  // picks a free one; a fixed port lets servers on several addresses share
  // one, or a fake answer on a service's well-known port.
  explicit HttpTestServer(std::string bind_address = "127.0.0.1", SSL_CTX* tls = nullptr, int port = 0);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  bool listening() const { return listen_fd_ >= 0; }
  int port() const { return port_; }
  // "http(s)://<address>:<port>" (IPv6 addresses in brackets).
  std::string origin() const;

  // The handler of one path (query ignored); unknown paths answer 404.
  void on(const std::string& path, Handler h);
  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests_to(const std::string& path) const;
  // Waits until `n` requests reached `path`.
  bool wait_requests(const std::string& path, std::size_t n);

  // Handlers that stall wait on this; set when the server stops.
  const std::atomic<bool>& stopping() const { return stopping_; }
  // Blocks a handler until the server stops (a stalled answer).
  void stall();

 private:
  void accept_loop();
  void serve(int fd);

  std::string address_;
  SSL_CTX* tls_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Handler> handlers_;
  std::vector<LoggedRequest> log_;
  std::vector<int> conns_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace qv::fakes
