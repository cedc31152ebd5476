/*
 * Pins down the grant table, the wildcard matcher, the two URL scopes and the refusal of file
 * operations. The HTTP scope is tested through a configuration with sample origins, so the cases
 * cover both the building of the list and its matching.
 */
#include "plugins/permissions.h"

#include <gtest/gtest.h>

namespace qv::plugins {
namespace {

// The same name is asked for twice, so the label alone decides the second answer.
TEST(PluginPermissions, GrantedOperationsRunOnlyInTheMainWindow) {
  for (const char* name : {"plugin:window|start_dragging", "plugin:sql|execute", "plugin:store|load",
                           "plugin:http|fetch", "plugin:clipboard|write_image", "plugin:opener|open_url",
                           "plugin:process|restart", "plugin:updater|install", "plugin:app|quit_ack"}) {
    EXPECT_TRUE(check_plugin_permission(name, "main")) << name;
    EXPECT_FALSE(check_plugin_permission(name, "preview")) << name;
  }
}

TEST(PluginPermissions, EverythingElseIsRefusedWithTheAclText) {
  // Covers an unlisted operation of a listed plugin (window|set_size), a plugin with no grants
  // (autostart) and a name without an operation ("plugin:store").
  for (const char* name : {"plugin:window|set_size", "plugin:autostart|enable", "plugin:window-state|restore_state",
                           "plugin:process|exit", "plugin:clipboard|read_text", "plugin:dialog|ask",
                           "plugin:opener|open_path", "plugin:store", "plugin:nope|x"}) {
    auto r = check_plugin_permission(name, "main");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), std::string("Command ") + name + " not allowed by ACL");
  }
}

TEST(GlobMatch, StarsMatchAnyRun) {
  EXPECT_TRUE(glob_match("mailto:*", "mailto:a@b.c"));
  EXPECT_TRUE(glob_match("weixin://*", "weixin://dl/x"));
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  // The second star may take "YY", but no "c" is left to end the match.
  EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
  EXPECT_FALSE(glob_match("ms-settings:privacy-microphone", "ms-settings:privacy-camera"));
}

struct ScopeCase {
  const char* url;
  bool admitted;
};

class HttpScope : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(HttpScope, Admits) {
  core::ServiceConfig c;
  c.prod_origin = "https://svc.example";
  c.api_host = "svc.example";
  c.local_origin = "http://127.0.0.1:7001";
  c.dev_origin = "http://192.168.1.10:10088";
  EXPECT_EQ(http_url_scope(c).admits(GetParam().url), GetParam().admitted) << GetParam().url;
}

// The refused URLs each miss by one thing: another host, http for https, a longer host name, user
// info before the host, port 7002 for 7001, or text that does not parse.
INSTANTIATE_TEST_SUITE_P(
    Urls, HttpScope,
    ::testing::Values(ScopeCase{"https://svc.example/api/x", true}, ScopeCase{"https://api.svc.example/v1?q=1", true},
                      ScopeCase{"http://localhost:7001/", true}, ScopeCase{"http://127.0.0.1:7001/a", true},
                      ScopeCase{"http://192.168.1.10:10088/b", true}, ScopeCase{"https://SVC.example/x", true},
                      ScopeCase{"https://other.example/", false}, ScopeCase{"http://svc.example/x", false},
                      ScopeCase{"https://svc.example.evil/x", false}, ScopeCase{"https://svc.example@evil/x", false},
                      ScopeCase{"https://u:p@svc.example/x", false}, ScopeCase{"http://127.0.0.1:7002/", false},
                      ScopeCase{"not a url", false}));

// The settings pattern has no star, so the microphone page passes while the camera page fails. No
// pattern starts with "file:".
TEST(OpenerScope, AdmitsWebMailAndTheListedSettingsOnly) {
  UrlScope s = opener_url_scope();
  EXPECT_TRUE(s.admits("ms-settings:privacy-microphone"));
  EXPECT_TRUE(s.admits("mailto:someone@example.com"));
  EXPECT_TRUE(s.admits("https://example.com/"));
  EXPECT_FALSE(s.admits("file:///etc/passwd"));
  EXPECT_FALSE(s.admits("ms-settings:privacy-camera"));
}

}  // namespace
}  // namespace qv::plugins

namespace qv::plugins {
namespace {

TEST(FsScope, GrantedFileOperationsAdmitNoPath) {
  core::CommandBodies bodies;
  register_fs_scope_commands(bodies);
  // The body is looked up under the name the grant table uses, prefix and operation included.
  const core::CommandBody* body = bodies.find("plugin:fs|read_file");
  ASSERT_NE(body, nullptr);
  std::string answer;
  core::CommandCall call;
  call.name = "plugin:fs|read_file";
  call.args = core::CommandArgs::from_object(boost::json::object{{"path", "/etc/passwd"}});
  // The callback writes to a local by reference, which works because this body rejects before it
  // returns.
  call.reply = core::Reply([&](core::ReplyOutcome o) { answer = o.bytes; });
  (*body)(std::move(call));
  EXPECT_EQ(answer, "forbidden path: /etc/passwd");
}

}  // namespace
}  // namespace qv::plugins
