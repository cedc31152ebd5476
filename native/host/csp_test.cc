#include "host/csp.h"

#include <gtest/gtest.h>

namespace qv::host {
namespace {

core::ServiceConfig config() {
  core::ServiceConfig c;
  c.prod_origin = "https://svc.example";
  c.api_host = "svc.example";
  c.relay_domain = "relay.svc.example";
  c.dev_origin = "http://192.168.1.10:10088";
  c.local_origin = "http://127.0.0.1:7001";
  return c;
}

TEST(ContentSecurityPolicy, ListsEveryDirectiveWithBareSchemesOnly) {
  const std::string p = content_security_policy(config());
  EXPECT_EQ(p,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "img-src 'self' data: blob: asset: https:; frame-src quorvikpreview:; "
            "connect-src ipc: wss://svc.example wss://*.relay.svc.example wss://*.relay.svc.example:8443 "
            "ws://192.168.1.10:10088 ws://127.0.0.1:7001 ws://127.0.0.1:7791");
  EXPECT_EQ(p.find(".localhost"), std::string::npos);
}

TEST(ContentSecurityPolicy, ReleaseBuildsWithoutDevelopmentOriginsListNone) {
  core::ServiceConfig c = config();
  c.dev_origin.clear();
  c.local_origin.clear();
  const std::string p = content_security_policy(c);
  EXPECT_EQ(p.find("10088"), std::string::npos);
  EXPECT_EQ(p.find("7001"), std::string::npos);
}

TEST(ContentSecurityPolicy, AnOverriddenServiceGivesItsWebSocketForm) {
  ASSERT_TRUE(core::override_service_origin("http://127.0.0.1:45123"));
  const std::string p = content_security_policy(core::service_config());
  EXPECT_NE(p.find(" ws://127.0.0.1:45123"), std::string::npos) << p;
  EXPECT_NE(p.find("wss://*.127.0.0.1:8443"), std::string::npos) << p;
  EXPECT_EQ(p.find("45123:8443"), std::string::npos) << p;
}

TEST(ServedPolicy, AppendsHashesToScriptSrcOnly) {
  const std::string p = served_policy(content_security_policy(config()), {"'sha256-AAA='", "'sha256-BBB='"});
  EXPECT_NE(p.find("script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline';"),
            std::string::npos)
      << p;
}

}  // namespace
}  // namespace qv::host
