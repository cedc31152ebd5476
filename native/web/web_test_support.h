// Test support for the web commands inside the test network namespace: the
// test host with the test CA trusted, HTTPS fakes on the test addresses, and
// helpers to call the commands and read their answers.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "http-server/http_test_server.h"
#include "http-server/test_ca.h"
#include "testing/cmd_host_client.h"
#include "testing/netns.h"
#include "testing/temp_dir.h"

namespace qv::web::testing {

namespace json = boost::json;
using qv::fakes::HttpConn;
using qv::fakes::HttpTestServer;
using qv::fakes::LoggedRequest;
using qv::testing::CmdHost;

inline const std::string kDenied = "SANDBOX_DENIED: refusing to access a non-public address: ";
inline const std::string kPublicOnly = ". This tool only reads public web pages.";

// The environment of a test host: no proxy variables from outside, a private
// temporary folder, and whatever a test adds.
inline std::map<std::string, std::string> host_env(const std::filesystem::path& tmp,
                                                   std::map<std::string, std::string> extra = {}) {
  std::map<std::string, std::string> env = {{"https_proxy", "<unset>"}, {"HTTPS_PROXY", "<unset>"},
                                            {"http_proxy", "<unset>"},  {"HTTP_PROXY", "<unset>"},
                                            {"all_proxy", "<unset>"},   {"ALL_PROXY", "<unset>"},
                                            {"GH_TOKEN", "<unset>"},    {"GITHUB_TOKEN", "<unset>"},
                                            {"TMPDIR", tmp.string()}};
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

// An answer: the JSON result, the raw bytes, or the error text.
struct Answer {
  bool ok = false;
  json::value result;
  std::string bytes;
  std::string error;
};

inline Answer call(CmdHost& host, const std::string& cmd, const json::object& args) {
  auto a = host.answer(host.call(cmd, json::serialize(args)));
  Answer out;
  if (a.empty()) {
    out.error = "<no answer>";
    return out;
  }
  out.ok = a.at("ok").as_bool();
  if (const auto* r = a.if_contains("result")) out.result = *r;
  if (const auto* b = a.if_contains("bytes")) out.bytes = core::base64_decode(b->as_string()).value_or("<bad base64>");
  if (const auto* e = a.if_contains("error")) out.error = std::string(e->as_string());
  return out;
}

inline std::string text_of(const Answer& a) { return a.ok ? "" : a.error; }

// A handler that answers one fixed response.
inline HttpTestServer::Handler answer_with(int status, std::string body,
                                           std::vector<std::pair<std::string, std::string>> headers = {}) {
  return [=](const LoggedRequest&, HttpConn& c) { c.respond(status, "X", body, headers); };
}

inline HttpTestServer::Handler redirect_to(std::string location, int status = 302) {
  return [=](const LoggedRequest&, HttpConn& c) { c.respond(status, "Redirect", "", {{"Location", location}}); };
}

// Test CA and its server certificate for every test name and address.
class NetnsWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qv::testing::in_test_netns());
    ASSERT_TRUE(ca_.ok());
    // A fake's TLS close-notify to a client that already hung up must not
    // end the test process.
    ::signal(SIGPIPE, SIG_IGN);
  }

  // A test host trusting the test CA.
  std::unique_ptr<CmdHost> start_host(std::map<std::string, std::string> extra_env = {}) {
    auto h = std::make_unique<CmdHost>(std::vector<std::string>{}, host_env(tmp_.path(), std::move(extra_env)));
    auto a = call(*h, "__test_ca", {{"file", ca_.ca_file().string()}});
    EXPECT_TRUE(a.ok) << a.error;
    return h;
  }

  SSL_CTX* tls() {
    return ca_.server_context({"DNS:site.test", "DNS:www.site.test", "DNS:flip.test", "DNS:proxied.test",
                               "DNS:api.github.com", "DNS:codeload.github.com", "IP:11.0.0.1", "IP:11.0.0.2",
                               "IP:11.0.0.3", "IP:11.0.0.4", "IP:10.0.0.5", "IP:127.0.0.1"});
  }

  // Scripts the test host's resolver: each answer a list of addresses.
  static void script(CmdHost& h, const std::string& name, const json::array& answers) {
    auto a = call(h, "__test_resolver", {{"name", name}, {"answers", answers}});
    EXPECT_TRUE(a.ok) << a.error;
  }
  static std::int64_t lookups(CmdHost& h, const std::string& name) {
    auto a = call(h, "__test_resolver", {{"name", name}});
    return a.ok ? a.result.at("lookups").as_int64() : -1;
  }

  qv::testing::TempDir dir_{"qv-web-netns"};
  qv::testing::TempDir tmp_{"qv-web-tmp"};
  qv::fakes::TestCa ca_{dir_.path()};
};

}  // namespace qv::web::testing
