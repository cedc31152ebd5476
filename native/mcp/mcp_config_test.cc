// Configuration files: parsing, canonical texts and fingerprints, and the
// read and write commands' texts.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "mcp/mcp_config.h"
#include "testing/temp_home.h"

namespace qv::mcp {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The digest as an outside tool computes it over the canonical bytes.
std::string sha256sum(const std::string& bytes) {
  testing::TempDir dir("qv-mcp-sum");
  auto f = dir.path() / "canon";
  std::ofstream(f, std::ios::binary) << bytes;
  std::string out;
  FILE* p = ::popen(("sha256sum " + f.string()).c_str(), "r");
  char buf[128];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  return out.substr(0, 64);
}

TEST(McpFingerprint, MatchesTheKnownVectorsAndSha256sum) {
  auto one = parse_mcp_servers(R"({"mcpServers":{"a":{"command":"  node ","args":["server.js"]}}})", "project");
  ASSERT_EQ(one.size(), 1u);
  const auto canon = mcp_canonical_text(one[0].config);
  EXPECT_EQ(canon, std::string("stdio\nnode\nserver.js\x1F\n\n"));
  EXPECT_EQ(canon.size(), 23u);
  EXPECT_EQ(one[0].fingerprint.size(), 64u);
  EXPECT_EQ(one[0].fingerprint.substr(0, 16), "970f8556194079ce");
  EXPECT_EQ(one[0].fingerprint, sha256sum(canon));

  auto env = parse_mcp_servers(R"({"mcpServers":{"a":{"command":"node","args":["server.js"],"env":{"A":"1"}}}})", "x");
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0].fingerprint.substr(0, 16), "220cb449cfd84b78");
  EXPECT_EQ(env[0].fingerprint, sha256sum(mcp_canonical_text(env[0].config)));
}

struct FingerprintPair {
  const char* what;
  const char* a;
  const char* b;
  bool equal;
};

class FingerprintEquality : public ::testing::TestWithParam<FingerprintPair> {};

TEST_P(FingerprintEquality, FollowsTheCanonicalText) {
  auto a = parse_mcp_servers(std::string(R"({"mcpServers":{"s":)") + GetParam().a + "}}", "global");
  auto b = parse_mcp_servers(std::string(R"({"mcpServers":{"t":)") + GetParam().b + "}}", "project");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].fingerprint == b[0].fingerprint, GetParam().equal) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FingerprintEquality,
    ::testing::Values(
        FingerprintPair{"no args vs one empty arg", R"({"command":"x"})", R"({"command":"x","args":[""]})", false},
        FingerprintPair{"blank cwd is no cwd", R"({"command":"x","cwd":"  "})", R"({"command":"x"})", true},
        FingerprintPair{"empty env vs empty value", R"({"command":"x","env":{}})", R"({"command":"x","env":{"A":""}})",
                        false},
        FingerprintPair{"url and headers of a stdio server do not count", R"({"command":"x","url":"http://a"})",
                        R"({"command":"x","headers":{"H":"v"}})", true},
        FingerprintPair{"key order does not count", R"({"env":{"B":"2","A":"1"},"command":"x"})",
                        R"({"command":"x","env":{"A":"1","B":"2"}})", true},
        FingerprintPair{"header values count", R"({"url":"http://a","headers":{"H":"1"}})",
                        R"({"url":"http://a","headers":{"H":"2"}})", false},
        FingerprintPair{"trimmed url", R"({"url":" http://a "})", R"({"command":"","url":"http://a"})", true}));

TEST(McpParse, KeepsOnlyUsableServersInByteOrder) {
  auto servers = parse_mcp_servers(R"({"mcpServers":{
      "b":{"command":"x","args":["s",1,null,""],"env":{"N":1,"S":"v"}},
      "B":{"url":"  http://h/mcp  ","headers":{"K":"v","n":2}},
      " a ":{"command":"y","cwd":" /w "},
      "   ":{"command":"z"},
      "c":{"command":5},
      "d":"not an object",
      "e":{"command":"  ","url":" "}}})",
                                   "cursor");
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[0].name, " a ");
  EXPECT_EQ(servers[1].name, "B");
  EXPECT_EQ(servers[2].name, "b");
  const auto& a = std::get<McpStdioConfig>(servers[0].config);
  EXPECT_EQ(a.cwd, std::optional<std::string>("/w"));
  const auto& big_b = std::get<McpHttpConfig>(servers[1].config);
  EXPECT_EQ(big_b.url, "http://h/mcp");
  EXPECT_EQ(big_b.headers, (StringMap{{"K", "v"}}));
  const auto& b = std::get<McpStdioConfig>(servers[2].config);
  EXPECT_EQ(b.args, (std::vector<std::string>{"s", ""}));
  EXPECT_EQ(b.env, (StringMap{{"S", "v"}}));
  EXPECT_EQ(servers[2].source, "cursor");
}

TEST(McpParse, BrokenFilesYieldNothing) {
  for (const char* text : {"[]", "{}", R"({"mcpServers":[]})", R"({"mcpServers":{"a":{"command":"x"},}})", "",
                           "// c\n{\"mcpServers\":{}}"}) {
    EXPECT_TRUE(parse_mcp_servers(text, "global").empty()) << text;
  }
  // A repeated key: the later value counts.
  auto twice = parse_mcp_servers(R"({"mcpServers":{"a":{"command":"x"},"a":{"command":"y"}}})", "global");
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(std::get<McpStdioConfig>(twice[0].config).command, "y");
}

struct ScopeCase {
  const char* scope;
  std::optional<std::string> workspace;
  const char* error;
};

class ScopeErrors : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(ScopeErrors, RefuseBeforeTouchingFiles) {
  testing::TempHome home;
  const auto& c = GetParam();
  auto r = mcp_config_read(c.scope, c.workspace);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), c.error);
  auto w = mcp_config_write(c.scope, c.workspace, "{}");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), c.error);
  EXPECT_FALSE(fs::exists(home / ".quorvik"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScopeErrors,
    ::testing::Values(
        ScopeCase{"project", std::string("  "),
                  "WORKSPACE_UNAVAILABLE: project-level configuration requires a workspace to be selected first"},
        ScopeCase{"project", std::nullopt,
                  "WORKSPACE_UNAVAILABLE: project-level configuration requires a workspace to be selected first"},
        ScopeCase{"cursor", std::string("/w"),
                  "INVALID_ARGUMENT: `.cursor/mcp.json` belongs to Cursor and is read-only here; write to the "
                  "project configuration instead (it overrides the server with the same name)"},
        ScopeCase{"Global", std::nullopt, "INVALID_ARGUMENT: unknown configuration scope: Global"}));

TEST(McpConfigCommands, ReadAndWriteAScope) {
  testing::TempHome home;
  const fs::path ws = home / "work";
  auto missing = mcp_config_read("project", ws.string());
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(core::to_json(*missing),
            R"({"content":"","path":")" + (ws / ".quorvik/mcp.json").string() + R"(","exists":false})");

  auto bad = mcp_config_write("project", ws.string(), "{nope");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("INVALID_ARGUMENT: the content to write is not valid JSON: ", 0), 0u) << bad.error();
  EXPECT_FALSE(fs::exists(ws));

  const std::string content = "{\n  \"mcpServers\": {\"z\": {\"url\": \"http://h\"}, \"a\": {\"command\": \"x\"}}\n}\n";
  auto w = mcp_config_write("project", "  " + ws.string() + " ", content);
  ASSERT_TRUE(w.ok()) << w.error();
  const auto& wo = w->as_object();
  EXPECT_EQ(wo.begin()->key(), "path");
  const auto& fps = wo.at("fingerprints").as_object();
  ASSERT_EQ(fps.size(), 2u);
  EXPECT_EQ(fps.begin()->key(), "a");
  EXPECT_EQ(file_text(ws / ".quorvik/mcp.json"), content);
  struct stat st;
  ASSERT_EQ(::stat((ws / ".quorvik/mcp.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto r = mcp_config_read("project", ws.string());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->at("content").as_string(), content);
  EXPECT_TRUE(r->at("exists").as_bool());

  // Any JSON value may be written; it just defines no servers.
  auto arr = mcp_config_write("global", std::nullopt, "[1]");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_TRUE(arr->at("fingerprints").as_object().empty());
  EXPECT_EQ(file_text(home / ".quorvik/mcp.json"), "[1]");
}

TEST(McpConfigCommands, KeepsALinkAndItsTargetsMode) {
  testing::TempHome home;
  fs::create_directories(home / "dotfiles");
  fs::create_directories(home / ".quorvik");
  std::ofstream(home / "dotfiles/mcp.json") << "{}";
  ::chmod((home / "dotfiles/mcp.json").c_str(), 0640);
  fs::create_symlink(home / "dotfiles/mcp.json", home / ".quorvik/mcp.json");
  ASSERT_TRUE(mcp_config_write("global", std::nullopt, R"({"mcpServers":{}})").ok());
  EXPECT_TRUE(fs::is_symlink(home / ".quorvik/mcp.json"));
  EXPECT_EQ(file_text(home / "dotfiles/mcp.json"), R"({"mcpServers":{}})");
  struct stat st;
  ASSERT_EQ(::stat((home / "dotfiles/mcp.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(McpConfigCommands, AFolderOrUndecodableFileIsReportedAsSuch) {
  testing::TempHome home;
  fs::create_directories(home / ".quorvik/mcp.json");
  auto dir = mcp_config_read("global", std::nullopt);
  ASSERT_TRUE(dir.ok());
  EXPECT_FALSE(dir->at("exists").as_bool());
  fs::remove(home / ".quorvik/mcp.json");
  std::ofstream(home / ".quorvik/mcp.json") << "{\"a\":\"\xff\"}";
  auto bad = mcp_config_read("global", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("failed to read mcp.json: ", 0), 0u);
}

}  // namespace
}  // namespace qv::mcp
