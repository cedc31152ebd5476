// The Connector server through the test host: the upgrade check, the port
// walk, the pairing exchange and the slot, with a test client in place of
// the extension. Each host binds the fixed ports inside this test's network
// namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "browser/connector/connector_pairing.h"
#include "browser/connector/connector_server.h"
#include "browser/connector/connector_test_client.h"
#include "testing/cmd_host_client.h"
#include "testing/netns.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"

namespace qv::browser {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using qv::testing::CmdHost;
using testclient::ExtensionClient;
using testclient::Listener;
using testclient::raw_exchange;
using testclient::upgrade_request;

const std::string kOrigin = "chrome-extension://" + std::string(kConnectorExtensionId);

class ConnectorServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qv::testing::in_test_netns());
    // Outgoing connections in this namespace take their local port from its ephemeral range,
    // which by default covers the connector's ports: a port a case means to hold could then be
    // the local end of some client's connection. The range is moved clear of them, once.
    static const bool narrowed = [] {
      std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
      range << "50000 60999\n";
      range.flush();
      return static_cast<bool>(range);
    }();
    ASSERT_TRUE(narrowed) << "the namespace's ephemeral port range could not be set";
  }
};

// A host whose first status starts the server; waits until it listens.
struct ServerHost {
  explicit ServerHost(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {})
      : host(std::move(args), with_path(std::move(env))) {}
  json::object call(const std::string& cmd, const std::string& args = "{}", std::chrono::milliseconds limit = 30s) {
    return host.answer(host.call(cmd, args), limit);
  }
  json::value status() {
    auto a = call("browser_status");
    EXPECT_TRUE(a.at("ok").as_bool()) << json::serialize(a);
    return a.contains("result") ? a.at("result") : json::value();
  }
  bool extension_connected() { return status().at("extension").as_bool(); }
  // Polls the status until the extension flag reads `want`.
  bool wait_extension(bool want, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (extension_connected() == want) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::string secret() { return testclient::secret_from_folder(host.home() / ".quorvik/chrome-extension"); }
  static std::map<std::string, std::string> with_path(std::map<std::string, std::string> env) {
    env.try_emplace("PATH", "/usr/bin:/bin");
    return env;
  }
  CmdHost host;
};

ServerHost& started(ServerHost& h, std::uint16_t port = 47831) {
  (void)h.status();
  EXPECT_TRUE(testclient::wait_listening(port)) << "nothing listens on " << port;
  return h;
}

TEST_F(ConnectorServer, HostAndOriginRules) {
  ServerHost h;
  started(h);
  struct Row {
    std::string what;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"dotted loopback", "127.0.0.1:47831", kOrigin, true},
      {"localhost", "localhost:47831", kOrigin, true},
      {"upper case", "LOCALHOST:47831", kOrigin, false},
      {"no port", "127.0.0.1", kOrigin, false},
      {"another listed port", "127.0.0.1:47832", kOrigin, false},
      {"leading zero", "127.0.0.1:047831", kOrigin, false},
      {"IPv6 form", "[::1]:47831", kOrigin, false},
      {"no Host", std::nullopt, kOrigin, false},
      {"another extension", "127.0.0.1:47831", "chrome-extension://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", false},
      {"web page", "127.0.0.1:47831", "http://127.0.0.1:8080", false},
      {"no Origin", "127.0.0.1:47831", std::nullopt, false},
      {"Origin with trailing slash", "127.0.0.1:47831", kOrigin + "/", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string answer = raw_exchange(47831, upgrade_request(row.host, row.origin));
    if (row.accepted) {
      EXPECT_EQ(answer.rfind("HTTP/1.1 101 ", 0), 0u) << answer;
    } else {
      EXPECT_EQ(answer, kConnectorForbidden) << "exactly the refusal, then the close";
    }
  }
}

TEST_F(ConnectorServer, NonUpgradeRequestsAreClosedUnanswered) {
  ServerHost h;
  started(h);
  const std::vector<std::string> requests = {
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:47831\r\n\r\n",
      // Right Host and Origin, but an old protocol version.
      "GET /connector HTTP/1.1\r\nHost: 127.0.0.1:47831\r\nOrigin: " + kOrigin +
          "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 8\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
      "not http at all\r\n\r\n",
  };
  for (const auto& r : requests) {
    EXPECT_EQ(raw_exchange(47831, r), "") << r;
  }
}

TEST_F(ConnectorServer, PortWalkSkipsATakenPort) {
  Listener taken(47831);
  ServerHost h;
  started(h, 47832);
  EXPECT_EQ(raw_exchange(47832, upgrade_request("127.0.0.1:47832", kOrigin)).rfind("HTTP/1.1 101 ", 0), 0u);
  EXPECT_EQ(raw_exchange(47832, upgrade_request("127.0.0.1:47831", kOrigin)), kConnectorForbidden);
  ExtensionClient client(47832);
  ASSERT_TRUE(client.pair(h.secret())) << client.failure;
  EXPECT_TRUE(h.wait_extension(true));
}

// Another user's process on the first port of the walk that passes the
// pairing messages on to the real server (on the next port) and back. With
// `go_fd`, it then passes nothing more: at each byte read there it speaks on
// its own, first to the server in the extension's name, then to the
// extension in the server's, and keeps both connections open.
void relay_pairing_as_nobody(int ready_fd, int go_fd = -1) {
  namespace websocket = boost::beast::websocket;
  using boost::asio::ip::tcp;
  if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 47831));
  (void)!::write(ready_fd, "R", 1);
  websocket::stream<tcp::socket> ext(io);
  acceptor.accept(ext.next_layer());
  ext.accept();
  websocket::stream<tcp::socket> server(io);
  server.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 47832));
  server.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    req.set(boost::beast::http::field::origin, kOrigin);
  }));
  server.handshake("127.0.0.1:47832", "/connector");
  auto pass = [](auto& from, auto& to) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    from.read(buffer, ec);
    if (ec) ::_exit(0);
    to.text(true);
    to.write(buffer.data(), ec);
  };
  pass(ext, server);   // hello
  pass(server, ext);   // welcome
  pass(ext, server);   // auth
  if (go_fd < 0) {
    for (;;) pass(ext, server);
  }
  auto speak = [](auto& to, const std::string& text) {
    boost::system::error_code ec;
    to.text(true);
    to.write(boost::asio::buffer(text), ec);
  };
  char go = 0;
  if (::read(go_fd, &go, 1) != 1) ::_exit(0);
  // A reply the server never asked for, under a tag made up of what it saw.
  speak(server, std::string(64, 'f') + R"({"method":"Target.attachedToTarget","params":{}})");
  if (::read(go_fd, &go, 1) != 1) ::_exit(0);
  speak(ext, R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"document.cookie"}})");
  for (;;) ::pause();
}

// Forks the relay and returns once it listens. The parent's copy of `go_fd`,
// the relay's end of the go pipe, is closed.
void fork_relay(pid_t& relay, int go_fd = -1) {
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  relay = ::fork();
  ASSERT_GE(relay, 0);
  if (relay == 0) relay_pairing_as_nobody(ready[1], go_fd);
  ::close(ready[1]);
  if (go_fd >= 0) ::close(go_fd);
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);
}

TEST_F(ConnectorServer, APairingRelayedThroughAnotherPortIsRefused) {
  pid_t relay = -1;
  ASSERT_NO_FATAL_FAILURE(fork_relay(relay));
  ServerHost h;
  started(h, 47832);
  // The extension walks the ports and meets the relay first.
  ExtensionClient ext(47831);
  EXPECT_FALSE(ext.pair(h.secret()));
  EXPECT_EQ(ext.failure, "the server's proof does not match") << "the proof names the port the server listens on";
  ext.send_auth_anyway();
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(h.extension_connected()) << "the relay paired";
  ::kill(relay, SIGKILL);
  ::waitpid(relay, nullptr, 0);
}

TEST_F(ConnectorServer, ARelayBetweenPairedEndsCanNeitherDriveATabNorSpeakForTheExtension) {
  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  pid_t relay = -1;
  ASSERT_NO_FATAL_FAILURE(fork_relay(relay, go[0]));
  ServerHost h;
  started(h, 47832);
  // An extension that took the server's word for its port pairs through the relay.
  ExtensionClient ext(47831);
  ext.prove_port(47832);
  ASSERT_TRUE(ext.pair(h.secret())) << ext.failure;
  ASSERT_TRUE(h.wait_extension(true)) << "the pairing through the relay did not complete";
  // What the relay says in the extension's name ends that connection; the
  // relay still holds both ends open.
  ASSERT_EQ(::write(go[1], "G", 1), 1);
  EXPECT_TRUE(h.wait_extension(false)) << "the server took a message the extension did not send";
  // Its command in the server's name is not run, and the extension hangs up.
  ASSERT_EQ(::write(go[1], "G", 1), 1);
  EXPECT_TRUE(ext.read_json(5s).is_null());
  EXPECT_TRUE(ext.refused) << "the extension took a command the server did not send";
  ::close(go[1]);
  ::kill(relay, SIGKILL);
  ::waitpid(relay, nullptr, 0);
}

TEST_F(ConnectorServer, AllPortsTakenStillAnswersStatus) {
  std::vector<std::unique_ptr<Listener>> taken;
  for (auto p : kConnectorPorts) taken.push_back(std::make_unique<Listener>(p));
  ServerHost h;
  auto status = h.status();
  EXPECT_FALSE(status.at("extension").as_bool());
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(h.extension_connected());
}

TEST_F(ConnectorServer, PairingFillsTheSlotOnlyWithTheRightProof) {
  ServerHost h({"--browser-timing", "connector_pairing=1500"});
  started(h);
  const std::string secret = h.secret();
  ASSERT_TRUE(is_lower_hex(secret, 64)) << "the service worker carries the secret";

  {
    // A client that knows another secret rejects the welcome's proof and
    // cannot answer with a valid one.
    ExtensionClient wrong(47831);
    EXPECT_FALSE(wrong.pair(std::string(64, 'a')));
    EXPECT_EQ(wrong.failure, "the server's proof does not match");
    wrong.send_auth_anyway();
    EXPECT_TRUE(wrong.closed_within(1s)) << "a wrong proof ends the connection";
  }
  EXPECT_FALSE(h.extension_connected());

  {
    // A client that stops after the hello is cut off at the limit.
    ExtensionClient silent(47831);
    ASSERT_TRUE(silent.hello_only(secret)) << silent.failure;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent.closed_within(5s));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GT(took, 800ms) << "not before the limit";
  }
  EXPECT_FALSE(h.extension_connected());

  {
    // Messages before the pairing are no hello: closed.
    ExtensionClient early(47831);
    early.send_text(R"({"id":1,"result":{}})");
    EXPECT_TRUE(early.closed_within(1s));
  }

  ExtensionClient good(47831);
  ASSERT_TRUE(good.pair(secret)) << good.failure;
  EXPECT_TRUE(h.wait_extension(true));
  good.close();
  EXPECT_TRUE(h.wait_extension(false)) << "the end of the connection empties the slot";
}

TEST_F(ConnectorServer, IdleConnectionsOfAnotherUserCannotKeepTheExtensionOut) {
  // Limits far apart: within this test only the rule for a full house can
  // free a place.
  ServerHost h({"--browser-timing", "connector_pairing=20000"});
  started(h);
  // Another local user fills every waiting place and keeps it.
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    std::vector<int> held;
    for (std::size_t i = 0; i < kMaxPairingConnections; ++i) held.push_back(testclient::connect_loopback(47831));
    (void)!::write(ready[1], "R", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);
  // Give a busy machine time to accept the sixteen.
  std::this_thread::sleep_for(1s);
  ExtensionClient client(47831);
  EXPECT_TRUE(client.pair(h.secret())) << "the newest takes the place of the oldest: " << client.failure;
  EXPECT_TRUE(h.wait_extension(true));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

TEST_F(ConnectorServer, AConnectionThatNeverPairsGoesWithinTwoSeconds) {
  ServerHost h;
  started(h);
  testclient::RawConn idle(47831);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.closed_within(9s));
  // The limit is two seconds; a busy machine may add some, never the ten an idle place used to cost.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
}

TEST_F(ConnectorServer, NewerConnectionReplacesTheOlder) {
  ServerHost h;
  started(h);
  const std::string secret = h.secret();
  auto first = std::make_unique<ExtensionClient>(47831);
  ASSERT_TRUE(first->pair(secret)) << first->failure;
  ASSERT_TRUE(h.wait_extension(true));
  ExtensionClient second(47831);
  ASSERT_TRUE(second.pair(secret)) << second.failure;
  std::this_thread::sleep_for(200ms);
  first->close();
  first.reset();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(h.extension_connected()) << "the older connection's end leaves the newer one in the slot";
  second.close();
  EXPECT_TRUE(h.wait_extension(false));
}

// Every regular file under `root` whose bytes contain `needle`.
std::vector<fs::path> files_containing(const fs::path& root, const std::string& needle) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    if (s.str().find(needle) != std::string::npos) out.push_back(it->path());
  }
  return out;
}

TEST_F(ConnectorServer, SecretLivesInTheKeyringAndTheServiceWorkerOnly) {
  qv::testing::TempDir keyring_home("qv-keyring");
  qv::testing::KeyringSession keyring(keyring_home.path());
  ASSERT_TRUE(keyring.started());
  ServerHost h({}, {{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}});
  // The keyring may still be registering on its bus: the secret comes with
  // the first status that reaches it.
  std::string secret;
  for (int i = 0; i < 100 && secret.empty(); ++i) {
    (void)h.status();
    secret = h.secret();
    if (secret.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(is_lower_hex(secret, 64));
  auto stored = h.call("secret_get", json::serialize(json::object{{"key", kPairingSecretKey}}));
  EXPECT_EQ(stored.at("result"), json::value(secret));
  const fs::path sw = h.host.home() / ".quorvik/chrome-extension/service-worker.js";
  EXPECT_EQ(files_containing(h.host.home(), secret), std::vector<fs::path>{sw});
  struct stat st{};
  ASSERT_EQ(::stat(sw.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(testclient::wait_listening(47831));
  ExtensionClient client(47831);
  EXPECT_TRUE(client.pair(secret)) << client.failure;
  EXPECT_TRUE(h.wait_extension(true));
}

TEST_F(ConnectorServer, WithoutASecretStoreNothingIsPaired) {
  ServerHost h({}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qv-bus"}});
  started(h);
  EXPECT_EQ(h.secret(), "") << "the extension is written without a secret";
  ExtensionClient client(47831);
  EXPECT_FALSE(client.hello_only(std::string(64, '0')));
  EXPECT_EQ(client.failure, "no welcome");
  EXPECT_FALSE(h.extension_connected());
}

}  // namespace
}  // namespace qv::browser
