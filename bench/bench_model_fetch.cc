// A large streamed body through model_fetch_read (router, registry, one
// chunk per read) against a plain libcurl download of the same body, both
// from a loopback server in this process.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "core/command_router.h"
#include "core/json.h"
#include "core/service_config.h"
#include "model/model_commands.h"

namespace {

// 64 MiB, or 67,108,864 bytes.
constexpr std::size_t kBodySize = 64u << 20;

// Serves the same body on every connection: Content-Length, then close.
class BodyServer {
 public:
  BodyServer() : body_(kBodySize, 'x') {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname then
    // writes the real port back into the same struct for origin().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        // A thread per connection lets the loop go straight back to accepting while a body is
        // still being sent.
        std::thread([this, c] { serve(c); }).detach();
      }
    });
  }
  // The order matters: shutdown wakes the blocked accept4 with an error, which ends the loop and
  // lets join return. Closing comes last, so the descriptor number cannot be reused while the
  // thread may still be using it.
  ~BodyServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Reads up to the blank line that ends the request headers, but never looks at the method or
  // path: any request gets the same body.
  void serve(int c) {
    char buf[4096];
    std::string req;
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<std::size_t>(n));
    }
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
    ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
    std::size_t off = 0;
    while (off < body_.size()) {
      // send may take less than it is offered, so off moves on by what was taken. MSG_NOSIGNAL
      // turns a client that has gone away into an error return instead of a SIGPIPE that would end
      // the process.
      ssize_t n = ::send(c, body_.data() + off, body_.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(c);
  }
  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Created on first use and shared by both benchmarks, so they fetch the same bytes from the same
// origin.
BodyServer& server() {
  static BodyServer s;
  return s;
}

// Turns the dispatcher's callback into a blocking call. When bytes is present it becomes the
// arguments and args is not parsed; otherwise args must be the text of a JSON object.
qv::core::ReplyOutcome call(qv::core::CommandDispatcher& d, const std::string& cmd, const std::string& args,
                            std::vector<std::pair<std::string, std::string>> headers = {},
                            std::optional<std::string> bytes = std::nullopt) {
  std::promise<qv::core::ReplyOutcome> p;
  auto f = p.get_future();
  qv::core::CommandCall c;
  c.name = cmd;
  if (bytes) {
    c.args = qv::core::CommandArgs::from_bytes(*bytes);
  } else {
    auto parsed = qv::core::parse_json(args);
    c.args = qv::core::CommandArgs::from_object(parsed->value.as_object());
  }
  c.headers = std::move(headers);
  // Capturing the promise by reference works because the function does not return before f.get()
  // has the reply.
  c.reply = qv::core::Reply([&p](qv::core::ReplyOutcome o) { p.set_value(std::move(o)); });
  d.submit(std::move(c));
  return f.get();
}

void BM_ModelFetchRead(benchmark::State& state) {
  (void)qv::core::override_service_origin(server().origin());
  qv::core::Runtime rt(2);
  qv::core::CommandBodies bodies;
  qv::model::register_model_commands(bodies);
  qv::core::CommandDispatcher d(bodies, rt);
  std::size_t chunks = 0, n = 0;
  for (auto _ : state) {
    // Each round fetches under an id of its own, bench-0, bench-1 and so on, and the reads name
    // the fetch by it.
    const std::string id = "bench-" + std::to_string(n++);
    const std::string meta = R"({"id":")" + id + R"(","url":")" + server().origin() + R"(/body","method":"GET"})";
    auto head = call(d, "model_fetch_start", "", {{"x-qv-fetch", meta}}, std::string());
    if (head.kind != qv::core::ReplyOutcome::Kind::Json) {
      state.SkipWithError(head.bytes.c_str());
      return;
    }
    std::size_t got = 0;
    for (;;) {
      auto r = call(d, "model_fetch_read", R"({"id":")" + id + R"("})");
      // A lone byte 1 marks the end of the body, and any reply that is not bytes ends the loop
      // too. Data replies carry one byte besides the body, so a reply of 16,385 bytes adds 16,384
      // to got.
      if (r.kind != qv::core::ReplyOutcome::Kind::Bytes || r.bytes == std::string(1, '\x01')) break;
      got += r.bytes.size() - 1;
      ++chunks;
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
  state.counters["chunks_per_body"] = static_cast<double>(chunks) / static_cast<double>(state.iterations());
  // kIsRate divides the chunks by the elapsed time and kInvert turns the result over, giving time
  // per chunk: 4,000 chunks in 0.2 s come to 50 microseconds.
  state.counters["ns_per_chunk"] = benchmark::Counter(static_cast<double>(chunks),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The transfer runs on other threads while this one waits, so wall time is measured rather than
// this thread's CPU time.
BENCHMARK(BM_ModelFetchRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counts calls, not bytes. It has to return the full size, because libcurl takes any other number
// as a write error and stops the transfer.
std::size_t discard(char*, std::size_t s, std::size_t n, void* count) {
  *static_cast<std::size_t*>(count) += 1;
  return s * n;
}

void BM_PlainCurlDownload(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string url = server().origin() + "/body";
  std::size_t chunks = 0;
  for (auto _ : state) {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &chunks);
    curl_easy_perform(e);
    curl_easy_cleanup(e);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
  state.counters["chunks_per_body"] = static_cast<double>(chunks) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlainCurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
