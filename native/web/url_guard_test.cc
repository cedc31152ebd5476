#include "web/url_guard.h"

#include <gtest/gtest.h>

#include "web/scripted_resolver.h"

namespace qv::web {
namespace {

struct UrlCase {
  std::string input;
  std::string expected;  // the serialisation, or the whole error text
};

class CheckFetchUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(CheckFetchUrlTest, AnswersUrlOrText) {
  auto r = check_fetch_url(GetParam().input);
  EXPECT_EQ(r ? r->href() : r.error(), GetParam().expected) << GetParam().input;
}

const std::string kUrl2000 = "https://example.com/" + std::string(2000 - 20, 'a');

INSTANTIATE_TEST_SUITE_P(
    Steps, CheckFetchUrlTest,
    ::testing::Values(
        UrlCase{"  https://example.com/a \n", "https://example.com/a"},
        UrlCase{" \t\u3000 ", "INVALID_ARGUMENT: url is empty"}, UrlCase{kUrl2000, kUrl2000},
        UrlCase{kUrl2000 + "b", "INVALID_ARGUMENT: url exceeds 2000 characters"},
        UrlCase{"example.com/page", "INVALID_ARGUMENT: url cannot be parsed (relative URL without a base): example.com/page"},
        UrlCase{"ftp://example.com/f", "INVALID_ARGUMENT: only http/https are supported, got ftp"},
        UrlCase{"file:///etc/passwd", "INVALID_ARGUMENT: only http/https are supported, got file"},
        UrlCase{"HTTPS://EXAMPLE.COM/X", "https://example.com/X"},
        UrlCase{"https://user@example.com/", "INVALID_ARGUMENT: url must not embed a username or password"},
        UrlCase{"https://:secret@example.com/", "INVALID_ARGUMENT: url must not embed a username or password"},
        UrlCase{"https://user:pw@example.com/", "INVALID_ARGUMENT: url must not embed a username or password"},
        UrlCase{"http://example.com/p?q=1", "https://example.com/p?q=1"},
        UrlCase{"http://example.com:8080/", "https://example.com:8080/"},
        UrlCase{"http://example.com:443/", "https://example.com/"},
        UrlCase{"http://localhost:8080/x", "http://localhost:8080/x"},
        UrlCase{"http://127.0.0.1/", "http://127.0.0.1/"}, UrlCase{"http://[::1]:3000/", "http://[::1]:3000/"},
        UrlCase{"http://10.0.0.1/", "https://10.0.0.1/"},
        // a single-number loopback host is normalised first, then kept on http
        UrlCase{"http://2130706433/", "http://127.0.0.1/"}, UrlCase{"http://0x7f.1/", "http://127.0.0.1/"}));

TEST(UpgradeToHttpsTest, KeepsHttpsAndLocalUrls) {
  for (const char* text : {"https://example.com:8443/", "http://localhost/", "http://LOCALHOST:81/"}) {
    auto u = core::parse_url(text);
    ASSERT_TRUE(u);
    EXPECT_EQ(upgrade_to_https(*u).href(), u->href()) << text;
  }
}

// A resolver that must not be asked.
class NoLookups final : public Resolver {
 public:
  core::Result<std::vector<IpAddress>> resolve(const std::string& host, std::uint16_t) override {
    ADD_FAILURE() << "looked up " << host;
    return core::err("no lookups here");
  }
};

struct HostCase {
  std::string url;
  bool allow_local;
  std::optional<std::string> proxy;
  std::string expected;  // "" passes, else the error text
};

class CheckFetchHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(CheckFetchHostTest, JudgesLiteralsAndProxiedNamesWithoutLookups) {
  const auto& c = GetParam();
  auto u = check_fetch_url(c.url);
  ASSERT_TRUE(u) << u.error();
  NoLookups resolver;
  auto r = check_fetch_host(*u, c.allow_local, c.proxy, resolver);
  EXPECT_EQ(r ? "" : r.error(), c.expected) << c.url;
}

const std::string kDenied = "SANDBOX_DENIED: refusing to access a non-public address: ";
const std::string kTail = ". This tool only reads public web pages.";

INSTANTIATE_TEST_SUITE_P(
    Literals, CheckFetchHostTest,
    ::testing::Values(HostCase{"http://2130706433/", false, std::nullopt, kDenied + "127.0.0.1" + kTail},
                      HostCase{"http://127.0.0.1:9999/", true, std::nullopt, ""},
                      HostCase{"https://192.168.1.20/", true, std::nullopt, kDenied + "192.168.1.20" + kTail},
                      HostCase{"https://[::ffff:10.1.2.3]/", false, std::nullopt, kDenied + "[::ffff:a01:203]" + kTail},
                      HostCase{"https://[2001:db8::1]/", false, std::nullopt, ""},
                      HostCase{"https://11.0.0.1/", false, std::nullopt, ""},
                      HostCase{"https://internal.corp/", false, "http://127.0.0.1:3128", ""},
                      HostCase{"http://localhost/", false, "http://127.0.0.1:3128",
                               "SANDBOX_DENIED: refusing to access a local address: localhost"},
                      HostCase{"http://localhost/", true, "http://127.0.0.1:3128", ""},
                      HostCase{"https://10.0.0.1/", false, "http://127.0.0.1:3128", kDenied + "10.0.0.1" + kTail}));

TEST(CheckFetchHostTest, ChecksEveryResolvedAddressInOrder) {
  auto resolver = std::make_shared<ScriptedResolver>(std::make_shared<NoLookups>());
  auto ip = [](const char* t) { return *parse_ip_address(t); };
  resolver->script("mixed.test", {std::vector<IpAddress>{ip("11.0.0.1"), ip("10.0.0.5"), ip("fd00::5")}});
  resolver->script("fine.test", {std::vector<IpAddress>{ip("11.0.0.1"), ip("2001:db8::10")}});
  resolver->script("loop.test", {std::vector<IpAddress>{ip("127.0.0.1")}});
  resolver->script("none.test", {std::vector<IpAddress>{}});
  resolver->script("broken.test", {std::string("Name or service not known")});

  auto check = [&](const char* url, bool allow_local = false) {
    auto r = check_fetch_host(*check_fetch_url(url), allow_local, std::nullopt, *resolver);
    return r ? "" : r.error();
  };
  EXPECT_EQ(check("https://mixed.test/"), kDenied + "mixed.test \u2192 10.0.0.5" + kTail);
  EXPECT_EQ(check("https://fine.test/"), "");
  EXPECT_EQ(check("https://loop.test/", true), kDenied + "loop.test \u2192 127.0.0.1" + kTail);
  EXPECT_EQ(check("https://none.test/"), "DNS resolved no address for none.test");
  EXPECT_EQ(check("https://broken.test/"), "DNS resolution failed (broken.test): Name or service not known");

  auto pass = check_fetch_host(*check_fetch_url("https://fine.test/"), false, std::nullopt, *resolver);
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->addresses, (std::vector<std::string>{"11.0.0.1", "2001:db8::10"}));
  EXPECT_EQ(resolver->lookups("fine.test"), 2u);
}

TEST(CheckFetchHostTest, LooksUpWithTheUrlsPort) {
  struct PortRecorder final : Resolver {
    std::vector<std::uint16_t> ports;
    core::Result<std::vector<IpAddress>> resolve(const std::string&, std::uint16_t port) override {
      ports.push_back(port);
      return std::vector<IpAddress>{*parse_ip_address("11.0.0.1")};
    }
  } resolver;
  for (const char* url : {"https://a.test/", "https://a.test:8443/", "http://localhost:81/"}) {
    EXPECT_TRUE(check_fetch_host(*check_fetch_url(url), false, std::nullopt, resolver));
  }
  EXPECT_EQ(resolver.ports, (std::vector<std::uint16_t>{443, 8443, 81}));
}

}  // namespace
}  // namespace qv::web
