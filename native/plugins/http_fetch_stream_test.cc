// The HTTP plugin against a loopback server of the test's own: streamed
// bodies, cancellation and the persisted cookie jar.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "core/runtime.h"
#include "core/secret_store.h"
#include "plugins/http_fetch.h"

namespace qv::plugins {
namespace {

namespace json = boost::json;
using core::ReplyOutcome;

// Serves one connection at a time on 127.0.0.1; the handler gets the request
// head and writes the whole answer itself.
class LoopbackServer {
 public:
  using Handler = std::function<void(const std::string& head, int fd)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    // No port is set in the address below, so the system picks a free one and getsockname reads it
    // back. The thread starts last, once the port is known.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the socket down wakes the blocked accept and ends serve(). Closing comes after the
  // join, so the thread never uses a descriptor that has been closed. A handler that is still
  // waiting would hold up the join.
  ~LoopbackServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  static void write_all(int fd, std::string_view s) {
    while (!s.empty()) {
      // A send may take only part of the text, so the loop goes on with the rest. The client may
      // already have hung up, as after a cancel; without MSG_NOSIGNAL that would kill the test
      // process with SIGPIPE.
      ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // The size is in hexadecimal: "first" becomes 5, CRLF, first, CRLF. An empty text would give the
  // chunk that ends a body, so tests write that one by hand.
  static std::string chunk(std::string_view s) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", s.size());
    return std::string(size) + std::string(s) + "\r\n";
  }

 private:
  void serve() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string head;
      char buf[4096];
      // Collects up to the blank line after the headers. A client that hangs up earlier leaves a
      // partial head, which still goes to the handler.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      handler_(head, fd);
      ::close(fd);
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Searches a lower-case copy but cuts from the original, so the value keeps its case; both have
// the same length, so positions match. `lower_name` has to be lower case already.
std::string header_of(const std::string& head, const std::string& lower_name) {
  std::string h;
  for (char c : head) h.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  auto at = h.find("\r\n" + lower_name + ":");
  if (at == std::string::npos) return {};
  // Skips the CRLF, the name and the colon: with "GET / HTTP/1.1" before "Cookie: a=1" the match
  // is at 14, 14 + 6 + 3 = 23 is the space, and the value starts at 24.
  at += lower_name.size() + 3;
  while (at < head.size() && head[at] == ' ') ++at;
  return head.substr(at, head.find("\r\n", at) - at);
}

class HttpPlugin : public testing::Test {
 protected:
  HttpPlugin() { core::Runtime::set_current(&rt_); }
  // Runs before the members are destroyed, so the current runtime never points at a dead rt_.
  ~HttpPlugin() override { core::Runtime::set_current(nullptr); }

  // The server comes first because register_with reads its origin for the scope.
  void serve(LoopbackServer::Handler h) {
    server_ = std::make_unique<LoopbackServer>(std::move(h));
    register_with(make_http_cookie_jar([this] { return store_; }));
  }
  void register_with(std::shared_ptr<core::HttpCookieJar> jar) {
    // A new command table has its own request ids and, with a new jar, its own cookies; only
    // store_ carries over, which is what a restart looks like.
    bodies_ = std::make_unique<core::CommandBodies>();
    const std::string origin = server_->origin();
    register_http_commands(*bodies_, HttpPluginDeps{[origin] { return UrlScope{{origin + "/**"}, {}}; }, std::move(jar)});
  }

  std::future<ReplyOutcome> start(const std::string& name, json::object args,
                                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The reply may come long after this function has returned, so the callback shares ownership
    // of the promise.
    auto done = std::make_shared<std::promise<ReplyOutcome>>();
    auto fut = done->get_future();
    core::CommandCall c;
    c.name = name;
    c.args = core::CommandArgs::from_object(std::move(args));
    c.headers = std::move(headers);
    c.reply = core::Reply([done](ReplyOutcome o) { done->set_value(std::move(o)); });
    (*bodies_->find(name))(std::move(c));
    return fut;
  }
  // Blocks until the reply, so a test that needs a command to stay pending uses start() instead.
  ReplyOutcome call(const std::string& name, json::object args) { return start(name, std::move(args)).get(); }

  // fetch + fetch_send; the head record.
  std::pair<std::uint64_t, ReplyOutcome> open(const std::string& path) {
    json::object meta{{"url", server_->origin() + path}, {"method", "GET"}, {"headers", json::array{}}};
    auto rid = start("plugin:http|fetch", {}, {{"x-qv-http", json::serialize(meta)}}).get();
    // An error reply has its text in `bytes`, which is why failures print it.
    EXPECT_EQ(rid.kind, ReplyOutcome::Kind::Json) << rid.bytes;
    const std::uint64_t id = rid.value.to_number<std::uint64_t>();
    return {id, call("plugin:http|fetch_send", {{"rid", id}})};
  }
  // Reads to the end; each chunk must carry exactly one flag byte.
  std::string read_all(std::uint64_t rid) {
    std::string body;
    for (;;) {
      auto r = call("plugin:http|fetch_read_body", {{"rid", rid}});
      if (r.kind != ReplyOutcome::Kind::Bytes || r.bytes.empty()) {
        ADD_FAILURE() << "read failed: " << r.bytes;
        return body;
      }
      const char flag = r.bytes.back();
      r.bytes.pop_back();
      EXPECT_LE(r.bytes.size(), 64u * 1024u);
      // The end must come alone: data together with the end flag is a failure.
      if (flag == 1) {
        EXPECT_TRUE(r.bytes.empty());
        return body;
      }
      EXPECT_EQ(flag, 0);
      body += r.bytes;
    }
  }
  std::string get(const std::string& path) {
    auto [rid, head] = open(path);
    EXPECT_EQ(head.kind, ReplyOutcome::Kind::Json) << head.bytes;
    return read_all(rid);
  }

  // Declared first and so destroyed last, after the commands and the server.
  core::Runtime rt_{2};
  std::shared_ptr<core::MemorySecretStore> store_ = std::make_shared<core::MemorySecretStore>();
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<core::CommandBodies> bodies_;
};

TEST_F(HttpPlugin, AChunkArrivesBeforeTheServerFinished) {
  std::promise<void> release;
  // The handler is stored in a std::function, which needs something copyable; a plain future is
  // not.
  auto released = release.get_future().share();
  serve([released](const std::string&, int fd) {
    LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + LoopbackServer::chunk("first"));
    released.wait();  // the rest only after the test has read the first chunk
    LoopbackServer::write_all(fd, LoopbackServer::chunk("second") + "0\r\n\r\n");
  });
  auto [rid, head] = open("/stream");
  ASSERT_EQ(head.kind, ReplyOutcome::Kind::Json) << head.bytes;
  EXPECT_EQ(head.value.at("status"), 200);
  // The server is still holding back the rest here, so a plugin that collected the whole body
  // first would hang in this call.
  auto first = call("plugin:http|fetch_read_body", {{"rid", rid}});
  release.set_value();
  ASSERT_EQ(first.kind, ReplyOutcome::Kind::Bytes) << first.bytes;
  EXPECT_EQ(first.bytes, std::string("first") + '\0');
  EXPECT_EQ(read_all(rid), "second");
  // The request is gone after its end.
  EXPECT_EQ(call("plugin:http|fetch_read_body", {{"rid", rid}}).bytes, "invalid request id: " + std::to_string(rid));
}

TEST_F(HttpPlugin, ALargeBodyArrivesWholeAndInOrderThroughTheBoundedBuffer) {
  std::string big;
  // Running numbers make the places in the body differ, so a lost, doubled or swapped piece shows
  // up. At 3 MiB and 64 KiB an answer this takes at least 48 reads.
  for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += std::to_string(i) + ',';
  serve([&big](const std::string&, int fd) {
    LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
  });
  EXPECT_EQ(get("/big"), big);
}

TEST_F(HttpPlugin, CancelAnswersAWaitingReadAndStopsTheTransfer) {
  std::promise<void> release;
  auto released = release.get_future().share();
  serve([released](const std::string&, int fd) {
    // Only the head, with no chunk after it, so the read below has nothing to return and must
    // wait.
    LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    released.wait();
  });
  auto [rid, head] = open("/hang");
  ASSERT_EQ(head.kind, ReplyOutcome::Kind::Json) << head.bytes;
  auto waiting = start("plugin:http|fetch_read_body", {{"rid", rid}});
  EXPECT_EQ(call("plugin:http|fetch_cancel", {{"rid", rid}}).kind, ReplyOutcome::Kind::Json);
  auto r = waiting.get();
  // Released only after the read was answered, so that answer cannot come from the server ending
  // the body.
  release.set_value();
  EXPECT_EQ(r.kind, ReplyOutcome::Kind::Error);
  EXPECT_EQ(r.bytes, "request cancelled");
}

TEST_F(HttpPlugin, ARedirectOutsideTheScopeFailsTheSend) {
  serve([](const std::string&, int fd) {
    // The hop is refused by its URL, so nothing has to exist at that host; the send fails with the
    // hop's address and not the first one.
    LoopbackServer::write_all(fd, "HTTP/1.1 302 Found\r\nLocation: http://other.example/x\r\nContent-Length: 3\r\n\r\nabc");
  });
  auto [rid, head] = open("/away");
  ASSERT_EQ(head.kind, ReplyOutcome::Kind::Error);
  EXPECT_EQ(head.bytes, "url not allowed on the configured scope: http://other.example/x");
}

// "/login" sets cookies and redirects to "/check", which echoes the Cookie
// header it received.
void cookie_site(const std::string& head, int fd) {
  // Each cookie tries one rule: sid fits /check, foreign names a domain the server does not belong
  // to, and narrow has a path that /check does not match.
  if (head.starts_with("GET /login")) {
    LoopbackServer::write_all(fd,
                              "HTTP/1.1 302 Found\r\nLocation: /check\r\n"
                              "Set-Cookie: sid=abc; Path=/; Max-Age=3600; HttpOnly\r\n"
                              "Set-Cookie: foreign=1; Domain=other.example; Path=/\r\n"
                              "Set-Cookie: narrow=1; Path=/elsewhere\r\n"
                              "Content-Length: 0\r\n\r\n");
    return;
  }
  const std::string cookie = header_of(head, "cookie");
  LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cookie.size()) + "\r\n\r\n" + cookie);
}

TEST_F(HttpPlugin, CookiesFollowTheirRulesAndSurviveARestartInTheSecretStore) {
  serve(cookie_site);
  // The jar starts empty, so the cookie seen later can only come from the login.
  EXPECT_EQ(get("/check"), "");
  // Set on the redirect, sent on its next hop; other domains and paths are not.
  EXPECT_EQ(get("/login"), "sid=abc");
  // Can be read at once: the end of the body is answered only after the jar has finished saving.
  auto saved = store_->get(kHttpCookieKey);
  ASSERT_TRUE(saved && saved->has_value());
  // Netscape lines separate their fields with tabs, and name and value are the last two.
  EXPECT_NE((*saved)->find("sid\tabc"), std::string::npos) << **saved;
  EXPECT_EQ((*saved)->find("foreign"), std::string::npos) << **saved;

  // A new process: a fresh jar on the same store loads it at first use.
  register_with(make_http_cookie_jar([this] { return store_; }));
  EXPECT_EQ(get("/check"), "sid=abc");
}

TEST_F(HttpPlugin, AnUnreadableStoreKeepsCookiesInMemoryAndNeverWritesOverTheSavedJar) {
  serve(cookie_site);
  // Has to come before the first request, because the jar asks the store only once, at first use.
  store_->make_unavailable("no keyring");
  const std::size_t before = store_->operations();
  EXPECT_EQ(get("/login"), "sid=abc");
  // A second login gives the jar another chance to load or save, which the count below would show.
  EXPECT_EQ(get("/login"), "sid=abc");
  // One failed load, then no write that could replace cookies this run never saw.
  EXPECT_EQ(store_->operations(), before + 1);
}

}  // namespace
}  // namespace qv::plugins
