// The user's road through build/qv-cmd-host with a temporary HOME and the
// real servers: clangd from a workspace lsp.json (approval, diagnostics,
// navigation), gopls in a module folder, pylsp from the user's lsp.json,
// typescript with and without our own typescript, and a workspace-brought
// rust-analyzer that must not run before approval.
#include <gtest/gtest.h>

#include <thread>

#include "core/json.h"
#include "lsp/lsp_test_support.h"
#include "testing/cmd_host_client.h"

namespace qv::lsp {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace json = boost::json;

// Processes whose environment carries this HOME, but the host itself:
// everything the host started.
std::vector<int> processes_with_home(const fs::path& home) {
  const fs::path host = fs::path(QV_BINARY_DIR) / "qv-cmd-host";
  std::vector<int> out;
  const std::string needle = std::string("HOME=") + home.string() + '\0';
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string env = read_file(e.path() / "environ");
    std::error_code ec;
    if (fs::read_symlink(e.path() / "exe", ec) == host) continue;
    if (env.find(needle) != std::string::npos && process_alive(std::stoi(name))) out.push_back(std::stoi(name));
  }
  return out;
}

std::string bin_dir() { return (fs::temp_directory_path() / ("qv-lsp-bin-" + std::to_string(::getpid()))).string(); }

json::array to_array(const std::vector<std::string>& list) {
  json::array a;
  for (const auto& x : list) a.emplace_back(x);
  return a;
}

std::string fp(const json::object& row) { return std::string(row.at("fingerprint").as_string()); }

class Host {
 public:
  explicit Host(std::map<std::string, std::string> env = {}) : host_({}, with_path(std::move(env))) {}
  qv::testing::CmdHost& h() { return host_; }
  fs::path home() const { return host_.home(); }
  fs::path ws() const { return host_.home() / "ws"; }

  json::value ok(const std::string& cmd, const json::object& args) {
    // Servers warming up on a busy machine take their time.
    auto a = host_.answer(host_.call(cmd, core::to_json(args)), 90s);
    EXPECT_TRUE(a.contains("ok") && a.at("ok").as_bool()) << cmd << " " << core::to_json(a);
    return a.contains("result") ? a.at("result") : json::value();
  }
  std::string fails(const std::string& cmd, const json::object& args) {
    auto a = host_.answer(host_.call(cmd, core::to_json(args)), 90s);
    EXPECT_FALSE(a.at("ok").as_bool()) << core::to_json(a);
    return a.contains("error") ? std::string(a.at("error").as_string()) : "";
  }
  json::object servers_row(const fs::path& ws, const std::string& name, const std::vector<std::string>& trusted = {}) {
    json::object args;
    args["workspace"] = ws.string();
    args["trusted"] = to_array(trusted);
    json::value rows = ok("lsp_servers", args);
    for (const auto& row : rows.as_array()) {
      if (row.at("name").as_string() == name) return row.as_object();
    }
    ADD_FAILURE() << "no row " << name;
    return {};
  }
  json::object diagnostics(const fs::path& ws, const std::string& file, const std::vector<std::string>& trusted = {}) {
    json::object args;
    args["workspace"] = ws.string();
    args["filePath"] = file;
    args["trusted"] = to_array(trusted);
    return ok("lsp_diagnostics", args).as_object();
  }
  json::value query(const fs::path& ws, const std::string& file, const std::string& op, int line, int col,
                    const std::vector<std::string>& trusted = {}, const std::string& q = "") {
    json::object args;
    args["workspace"] = ws.string();
    args["filePath"] = file;
    args["operation"] = op;
    if (line) args["line"] = line;
    if (col) args["character"] = col;
    if (!q.empty()) args["query"] = q;
    args["trusted"] = to_array(trusted);
    return ok("lsp_query", args);
  }

 private:
  static std::map<std::string, std::string> with_path(std::map<std::string, std::string> env) {
    env.emplace("PATH", bin_dir() + ":/usr/local/bin:/usr/bin:/bin");
    for (const char* v : {"GOPATH", "GOBIN", "GOFLAGS"}) env.emplace(v, "<unset>");
    env.emplace("GOPROXY", "off");
    return env;
  }
  qv::testing::CmdHost host_;
};

std::string text_of(const json::value& v) { return std::string(v.at("text").as_string()); }

TEST(LspHost, ClangdFromAWorkspaceConfigRunsOnlyOnceApproved) {
  Host host;
  const fs::path ws = host.ws();
  ASSERT_EQ(std::system(("git init -q " + ws.string()).c_str()), 0);
  write_file(ws / ".quorvik/lsp.json", R"({"c":{"command":"clangd","args":["--log=error"],"extensions":{".c":"c"}}})");
  write_file(ws / "main.c", "int add(int a, int b) { return a + b; }\nint main(void) { return add(1, 2) + x; }\n");

  auto row = host.servers_row(ws, "c");
  EXPECT_EQ(row.at("status"), "needs_approval");
  ASSERT_TRUE(row.at("fingerprint").is_string());
  const std::vector<std::string> trusted{fp(row)};
  EXPECT_TRUE(host.servers_row(ws, "gopls").at("fingerprint").is_null());

  // Unapproved: skipped, and nothing was started.
  EXPECT_EQ(host.diagnostics(ws, "main.c").at("skipped"), true);
  EXPECT_TRUE(processes_with_home(host.home()).empty());

  auto found = host.diagnostics(ws, "main.c", trusted);
  EXPECT_EQ(found.at("server"), "c");
  EXPECT_EQ(found.at("count"), 1);
  EXPECT_TRUE(text_of(found).starts_with("2:37 error: ")) << text_of(found);
  EXPECT_NE(text_of(found).find("'x'"), std::string::npos);
  EXPECT_EQ(host.servers_row(ws, "c", trusted).at("status"), "running");

  EXPECT_EQ(text_of(host.query(ws, "main.c", "goToDefinition", 2, 25, trusted)), "main.c:1:5");
  auto refs = text_of(host.query(ws, (ws / "main.c").string(), "findReferences", 1, 5, trusted));
  EXPECT_NE(refs.find("main.c:1:5"), std::string::npos) << refs;
  EXPECT_NE(refs.find("main.c:2:25"), std::string::npos) << refs;
  auto symbols = text_of(host.query(ws, "main.c", "documentSymbol", 0, 0, trusted));
  EXPECT_NE(symbols.find("FUNCTION add (1:1)"), std::string::npos) << symbols;
  EXPECT_NE(symbols.find("FUNCTION main (2:1)"), std::string::npos) << symbols;

  write_file(ws / "main.c", "int add(int a, int b) { return a + b; }\nint main(void) { return add(1, 2); }\n");
  auto clean = host.diagnostics(ws, "main.c", trusted);
  EXPECT_EQ(clean.at("count"), 0);
  EXPECT_EQ(clean.at("timedOut"), false);

  // A second clone of the same repository is a new decision.
  fs::copy(ws, host.home() / "clone", fs::copy_options::recursive);
  auto other = host.servers_row(host.home() / "clone", "c", trusted);
  EXPECT_EQ(other.at("status"), "needs_approval");
  EXPECT_NE(other.at("fingerprint"), row.at("fingerprint"));

  // Changed arguments are a new decision too, in the same clone.
  write_file(ws / ".quorvik/lsp.json", R"({"c":{"command":"clangd","args":["--log=info"],"extensions":{".c":"c"}}})");
  auto changed = host.servers_row(ws, "c", trusted);
  EXPECT_EQ(changed.at("status"), "needs_approval");
  EXPECT_NE(changed.at("fingerprint"), row.at("fingerprint"));
  EXPECT_EQ(host.diagnostics(ws, "main.c", trusted).at("skipped"), true);

  // The end of input is the quit: no server outlives it.
  ASSERT_FALSE(processes_with_home(host.home()).empty());
  host.h().close_input();
  EXPECT_EQ(host.h().wait_exit(), 0);
  for (int i = 0; i < 100 && !processes_with_home(host.home()).empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(processes_with_home(host.home()).empty());
}

TEST(LspHost, GoplsInAModuleFolder) {
  Host host;
  const fs::path ws = host.ws();
  write_file(ws / "svc/go.mod", "module example.com/svc\n\ngo 1.19\n");
  write_file(ws / "svc/main.go", "package main\n\n// Hello greets.\nfunc Hello() string { return \"hi\" }\n\n"
                                 "func main() { _ = Hello() }\n");
  auto hover = text_of(host.query(ws, "svc/main.go", "hover", 6, 20));
  EXPECT_NE(hover.find("func Hello() string"), std::string::npos) << hover;
  EXPECT_EQ(text_of(host.query(ws, "svc/main.go", "goToDefinition", 6, 20)), "svc/main.go:4:6");
  auto refs = text_of(host.query(ws, "svc/main.go", "findReferences", 4, 6));
  EXPECT_NE(refs.find("svc/main.go:6:19"), std::string::npos) << refs;
  auto symbols = host.query(ws, "svc", "workspaceSymbol", 0, 0, {}, "Hello");
  EXPECT_EQ(symbols.at("server"), "gopls");
  EXPECT_NE(text_of(symbols).find("FUNCTION Hello"), std::string::npos) << text_of(symbols);
}

TEST(LspHost, PylspFromTheUsersFile) {
  Host host;
  write_file(host.home() / ".quorvik/lsp.json", R"({"pylsp":{"command":"pylsp","extensions":{".py":"python"}}})");
  write_file(host.ws() / "app.py", "import os\n\nprint('hi')\n");
  EXPECT_EQ(host.servers_row(host.ws(), "pylsp").at("status"), "idle");
  auto d = host.diagnostics(host.ws(), "app.py");
  EXPECT_EQ(d.at("server"), "pylsp");
  EXPECT_EQ(text_of(d), "1:1 warning: 'os' imported but unused");
}

TEST(LspHost, TypescriptWithOurOwnTypescriptNeedsNoApproval) {
  Host host;
  const fs::path modules = host.home() / ".quorvik/lsp-servers/node_modules";
  fs::create_directories(modules.parent_path());
  fs::copy(fs::path(QV_LSP_FAKES) / "node_modules", modules,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  write_file(host.ws() / "tsconfig.json", "{}");
  write_file(host.ws() / "a.ts", "const answer = 42;\nexport const twice = answer * 2;\n");
  auto row = host.servers_row(host.ws(), "typescript");
  EXPECT_EQ(row.at("command").as_string(), (modules / ".bin/typescript-language-server").string());
  EXPECT_TRUE(row.at("fingerprint").is_null());
  auto hover = text_of(host.query(host.ws(), "a.ts", "hover", 2, 23));
  EXPECT_NE(hover.find("const answer: 42"), std::string::npos) << hover;
}

TEST(LspHost, WorkspaceBroughtServersWaitForApproval) {
  // Our typescript-language-server on PATH, the repository's typescript in
  // the tree, and a rust-analyzer that leaves a marker where it starts.
  fs::create_directories(bin_dir());
  fs::remove(fs::path(bin_dir()) / "typescript-language-server");
  fs::create_symlink(fs::path(QV_LSP_FAKES) / "node_modules/.bin/typescript-language-server",
                     fs::path(bin_dir()) / "typescript-language-server");
  write_file(fs::path(bin_dir()) / "rust-analyzer", "#!/bin/sh\ntouch \"$PWD/.ra-started\"\nexec node " +
                                                        kScriptedServer + "\n");
  ::chmod((fs::path(bin_dir()) / "rust-analyzer").c_str(), 0755);
  Host host;
  write_file(host.ws() / "node_modules/typescript/package.json", "{}");
  write_file(host.ws() / "Cargo.toml", "[package]\nname = \"x\"\n");
  write_file(host.ws() / "src/main.rs", "fn main() {}\n");
  EXPECT_EQ(host.servers_row(host.ws(), "typescript").at("status"), "needs_approval");
  auto ra = host.servers_row(host.ws(), "rust-analyzer");
  EXPECT_EQ(ra.at("status"), "needs_approval");
  EXPECT_EQ(host.diagnostics(host.ws(), "src/main.rs").at("skipped"), true);
  EXPECT_FALSE(fs::exists(host.ws() / ".ra-started"));
  auto err = host.fails("lsp_query", {{"workspace", host.ws().string()}, {"filePath", "src/main.rs"},
                                      {"operation", "hover"}, {"line", 1}, {"character", 4}});
  EXPECT_NE(err.find("rust-analyzer would run code that this workspace brings"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(host.ws() / ".ra-started"));
  EXPECT_EQ(host.diagnostics(host.ws(), "src/main.rs", {fp(ra)}).at("server"), "rust-analyzer");
  EXPECT_TRUE(fs::exists(host.ws() / ".ra-started"));
}

TEST(LspHost, ArgumentsAreCheckedByTheCommandLayer) {
  Host host;
  EXPECT_NE(host.fails("lsp_diagnostics", {{"workspace", host.ws().string()}}).find("filePath"), std::string::npos);
  EXPECT_NE(host.fails("lsp_servers", {{"workspace", host.ws().string()}, {"trusted", "x"}}).find("trusted"),
            std::string::npos);
}

}  // namespace
}  // namespace qv::lsp
