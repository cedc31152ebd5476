// The updater's requests against loopback servers of the test: through the
// application's proxy setting (tinyproxy's log shows them), with the check's
// headers dropped when the package redirects to another origin, and with
// progress reported as the body arrives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

#include "core/curl_proxy.h"
#include "core/service_config.h"
#include "http-server/http_test_server.h"
#include "http-server/local_proxy.h"
#include "plugins/updater_commands.h"

namespace qv::plugins {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using core::ReplyOutcome;
using fakes::HttpConn;
using fakes::HttpTestServer;
using fakes::LoggedRequest;

// Must equal the path that check requests, which carries the target, the architecture and the
// running version, so it has to follow a change of that version.
constexpr const char* kManifestPath = "/api/download/quorvik/updater/linux/x86_64/1.5.1";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs one command and waits for its reply, whether the handler answers on this thread or another.
// A command that never replies would block the test here.
ReplyOutcome call(core::CommandBodies& bodies, const std::string& name, json::object args) {
  std::promise<ReplyOutcome> done;
  auto fut = done.get_future();
  core::CommandCall c;
  c.name = name;
  c.args = core::CommandArgs::from_object(std::move(args));
  c.reply = core::Reply([&done](ReplyOutcome o) { done.set_value(std::move(o)); });
  (*bodies.find(name))(std::move(c));
  return fut.get();
}

// A package signed with a key made for the test by Debian's minisign.
struct SignedRelease {
  // Leaves ok false if either minisign command fails, so a test must assert ok before it uses the
  // other fields.
  explicit SignedRelease(const fs::path& dir) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before minisign reads it.
    std::ofstream(dir / "pkg", std::ios::binary) << "#!/bin/sh\necho new version\n";
    const std::string d = dir.string();
    // -W makes a key without a password, so that neither command stops to ask for one. The signing
    // runs only if the key was made.
    ok = std::system(("minisign -G -W -p " + d + "/key.pub -s " + d + "/key.sec >/dev/null 2>&1").c_str()) == 0 &&
         std::system(("minisign -S -s " + d + "/key.sec -m " + d + "/pkg -x " + d + "/pkg.minisig >/dev/null 2>&1").c_str()) == 0;
    package = read(dir / "pkg");
    signature = read(dir / "pkg.minisig");
    public_key = read(dir / "key.pub");
  }
  bool ok = false;
  std::string package, signature, public_key;
};

TEST(UpdaterDownload, GoesThroughTheProxySettingAndDropsTheCheckHeadersOnACrossOriginRedirect) {
  if (!fakes::on_system_path("tinyproxy") || !fakes::on_system_path("minisign")) {
    GTEST_SKIP() << "tinyproxy or minisign is not installed";
  }
  fakes::NoProxyEnv clean;
  fakes::TempDir dir;
  SignedRelease release(dir.path());
  ASSERT_TRUE(release.ok);
  fakes::Tinyproxy proxy(dir.path());
  ASSERT_TRUE(proxy.ready()) << proxy.output();

  HttpTestServer service("127.0.0.1");
  HttpTestServer mirror("::");  // "localhost" may resolve to either family
  // The host name and the port both differ from the service's, which makes the redirect cross to
  // another origin.
  const std::string mirror_url = "http://localhost:" + std::to_string(mirror.port()) + "/pkg";
  service.on(kManifestPath, [&](const LoggedRequest&, HttpConn& c) {
    // 9.9.9 is above the running version, so check offers the update instead of answering null.
    // Without a platforms object, url and signature are read from the top level.
    json::object m{{"version", "9.9.9"}, {"notes", "fixes"}, {"pub_date", "2026-01-02T00:00:00Z"},
                   {"url", service.origin() + "/pkg"}, {"signature", release.signature}};
    c.respond(200, "OK", json::serialize(m), {{"Content-Type", "application/json"}});
  });
  service.on("/pkg", [&](const LoggedRequest&, HttpConn& c) {
    // The package address stays on the service's origin and only the redirect leads to the mirror,
    // so one download shows both what is sent before and after the change of origin.
    c.respond(302, "Found", "", {{"Location", mirror_url}});
  });
  mirror.on("/pkg", [&](const LoggedRequest&, HttpConn& c) { c.respond(200, "OK", release.package); });

  ASSERT_TRUE(core::override_service_origin(service.origin()));
  core::set_proxy_override_value(proxy.url());
  core::CommandBodies bodies;
  // Registers with the key made for this release; the built-in key would refuse its signature.
  register_updater_commands(bodies, release.public_key);

  auto check = call(bodies, "plugin:updater|check",
                    {{"headers", json::array{json::array{"Authorization", "Bearer update-token-1"}}}});
  ASSERT_EQ(check.kind, ReplyOutcome::Kind::Json) << check.bytes;
  EXPECT_EQ(check.value.at("version"), "9.9.9");
  // Only the id is passed: the address, signature and headers come from the record that check
  // stored.
  auto download = call(bodies, "plugin:updater|download", {{"rid", check.value.at("rid")}});
  EXPECT_EQ(download.kind, ReplyOutcome::Kind::Json) << download.bytes;
  // The override is not tied to this test's objects, so it is cleared before later tests make
  // requests.
  core::set_proxy_override_value(std::nullopt);

  // Every request went through the proxy.
  const std::string log = proxy.log();
  // For plain http a client sends the proxy the full URL in the request line, which is why the log
  // can be searched for "GET " followed by the origin.
  EXPECT_NE(log.find("GET " + service.origin() + kManifestPath), std::string::npos) << log;
  EXPECT_NE(log.find("GET " + service.origin() + "/pkg"), std::string::npos) << log;
  EXPECT_NE(log.find("GET " + mirror_url), std::string::npos) << log;
  // The token reached the service's origin, never the mirror's.
  ASSERT_EQ(service.requests_to(kManifestPath).size(), 1u);
  EXPECT_EQ(service.requests_to(kManifestPath)[0].header("authorization"), "Bearer update-token-1");
  ASSERT_EQ(service.requests_to("/pkg").size(), 1u);
  // The download call was given no headers, so this one shows that those of the check were kept
  // and sent again.
  EXPECT_EQ(service.requests_to("/pkg")[0].header("authorization"), "Bearer update-token-1");
  ASSERT_EQ(mirror.requests_to("/pkg").size(), 1u);
  // The count above proves that the mirror was reached, so the missing header is not just a
  // missing request.
  EXPECT_FALSE(mirror.requests_to("/pkg")[0].has_header("authorization"));
}

TEST(UpdaterDownload, APackageThatFailsItsSignatureIsRefusedAfterTheDownload) {
  if (!fakes::on_system_path("minisign")) GTEST_SKIP() << "minisign is not installed";
  fakes::NoProxyEnv clean;
  fakes::TempDir dir;
  SignedRelease release(dir.path());
  ASSERT_TRUE(release.ok);
  HttpTestServer service("127.0.0.1");
  service.on(kManifestPath, [&](const LoggedRequest&, HttpConn& c) {
    json::object m{{"version", "9.9.9"}, {"url", service.origin() + "/pkg"}, {"signature", release.signature}};
    c.respond(200, "OK", json::serialize(m));
  });
  // The extra bytes make the body differ from what was signed, while the manifest still carries
  // the genuine signature.
  service.on("/pkg", [&](const LoggedRequest&, HttpConn& c) { c.respond(200, "OK", release.package + "tampered"); });
  ASSERT_TRUE(core::override_service_origin(service.origin()));
  core::CommandBodies bodies;
  register_updater_commands(bodies, release.public_key);
  auto check = call(bodies, "plugin:updater|check", {});
  // check reads the signature but does not verify it, so it still succeeds; the refusal has to
  // come from the download.
  ASSERT_EQ(check.kind, ReplyOutcome::Kind::Json) << check.bytes;
  auto download = call(bodies, "plugin:updater|download", {{"rid", check.value.at("rid")}});
  EXPECT_EQ(download.kind, ReplyOutcome::Kind::Error);
}

TEST(UpdaterDownload, ProgressFollowsTheBodyAsItArrives) {
  fakes::NoProxyEnv clean;
  std::string body;
  // Adds numbered lines until the body has at least 300 × 1024 = 307,200 bytes. As the text keeps
  // changing, lost or swapped pieces would show in the comparison.
  for (int i = 0; body.size() < 300 * 1024; ++i) body += std::to_string(i) + '\n';
  HttpTestServer server("127.0.0.1");
  server.on("/pkg", [&](const LoggedRequest&, HttpConn& c) { c.respond(200, "OK", body); });
  std::optional<std::uint64_t> announced;
  std::size_t received = 0, pieces = 0;
  // The first callback gets the announced length, the second the size of each piece, not a running
  // total, so the test adds the sizes up.
  core::HttpProgress progress{[&](std::optional<std::uint64_t> length) { announced = length; },
                              [&](std::size_t n) {
                                received += n;
                                ++pieces;
                              }};
  auto got = updater_get(server.origin() + "/pkg", {}, progress);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->body, body);
  // The length announced at the start and the sum of the pieces must both equal the real size.
  EXPECT_EQ(announced, body.size());
  EXPECT_EQ(received, body.size());
  // A single piece would mean that progress was reported only once, for the whole body.
  EXPECT_GT(pieces, 1u);

  // The scheme is refused before a client is made, so no request goes out, and the error still has
  // the common prefix.
  auto refused = updater_get("ftp://127.0.0.1/pkg", {}, progress);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("update request failed: ")) << refused.error();
}

}  // namespace
}  // namespace qv::plugins
