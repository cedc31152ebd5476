/*
 * Checks which language servers the table holds, which of them serves a file and what the user is
 * told when none does. Each test first lays out the disk (lsp.json files, fake programs on PATH,
 * marker files) in a temporary home and then builds the table, so a change made later shows only
 * in a table built after it. Entries are approved by passing their fingerprints from one table
 * into the build of the next. The parameterised suite covers the parsing of lsp.json; the other
 * tests cover selection, project roots, approval, messages and program lookup.
 */
#include "lsp/lsp_table.h"

#include <gtest/gtest.h>

#include "lsp/lsp_test_support.h"

namespace qv::lsp {
namespace {

using namespace testing;

// GoogleTest makes a new fixture for each test, so home, workspace and PATH start empty each time
// and no test sees another's files.
class LspTable : public ::testing::Test {
 protected:
  LspSandbox box;
  // Writing again replaces the whole file, which lets a test change its configuration halfway.
  void user_config(const std::string& text) { write_file(box.home() / ".quorvik/lsp.json", text); }
  void workspace_config(const std::string& text) { write_file(box.workspace() / ".quorvik/lsp.json", text); }
  // With the default argument no fingerprint is trusted, so entries that need approval stay
  // unapproved.
  LspServerTable table(const LspTrust& trust = {}) { return build_lsp_server_table(box.ws(), trust); }
};

TEST_F(LspTable, BuiltinsAloneWithNothingInstalled) {
  auto t = table();
  // Must come before the lookups by name below: operator[] adds a blank entry for a missing name
  // and would hide its absence.
  ASSERT_EQ(t.size(), 4u);
  for (const auto& [name, e] : t) EXPECT_EQ(e.source, "builtin") << name;
  EXPECT_EQ(t["typescript"].command, "typescript-language-server");
  EXPECT_EQ(t["pyright"].command, "pyright-langserver");
  EXPECT_EQ(t["typescript"].args, std::vector<std::string>{"--stdio"});
  // Options appear only when a TypeScript library is found, and this sandbox has none.
  EXPECT_FALSE(t["typescript"].initialization_options);
}

TEST_F(LspTable, InstallFolderProgramAndTypescriptLibraryWin) {
  fs::path bin = box.home() / ".quorvik/lsp-servers/node_modules/.bin/typescript-language-server";
  // The file is empty and gets no executable bit; its presence in the install folder is enough to
  // be chosen.
  write_file(bin, "");
  fs::create_directories(box.home() / ".quorvik/lsp-servers/node_modules/typescript/lib");
  // A rival of the same name on PATH, which has to lose against the install folder.
  box.program("typescript-language-server", "exit 0");
  auto t = table();
  EXPECT_EQ(t["typescript"].command, bin.string());
  ASSERT_TRUE(t["typescript"].initialization_options);
  // Compares serialized text, so a further key in the options would fail the test too.
  EXPECT_EQ(core::to_json(*t["typescript"].initialization_options),
            R"({"tsserver":{"path":")" + (box.home() / ".quorvik/lsp-servers/node_modules/typescript/lib").string() +
                R"("}})");
}

// One row of the parsing suite. An empty user or workspace text means that this file is not
// written at all, which differs from a file with broken content.
struct ConfigCase {
  const char* label;
  const char* user;
  const char* workspace;
  // Expected: name -> "command|source|extensions", "" when absent.
  std::vector<std::pair<const char*, const char*>> expect;
};

class LspConfigFiles : public LspTable, public ::testing::WithParamInterface<ConfigCase> {};

// Flattens an entry into one comparable string: command x from a config file with .q mapped to q
// gives "x|config|.q=q,", with the trailing comma. "|init" follows only when options are set, so
// the row with null options would fail if null were kept as a value. Uses find, so asking for a
// missing name adds nothing to the table.
std::string summary(const LspServerTable& t, const std::string& name) {
  auto it = t.find(name);
  if (it == t.end()) return "";
  std::string s = it->second.command + "|" + it->second.source + "|";
  for (const auto& [ext, id] : it->second.extensions) s += ext + "=" + id + ",";
  if (it->second.initialization_options) s += "|init";
  return s;
}

TEST_P(LspConfigFiles, Table) {
  const auto& c = GetParam();
  if (*c.user) user_config(c.user);
  if (*c.workspace) workspace_config(c.workspace);
  auto t = table();
  for (const auto& [name, want] : c.expect) EXPECT_EQ(summary(t, name), want) << c.label << " " << name;
}

// The rows pin down that a file counts as a whole or not at all. In the third row entry c has no
// command, so its valid neighbour b vanishes as well, while a from the user file stays. A key
// repeated inside an entry also rejects the file, but a repeated server name does not: of commands
// x and y under the same name, y remains. Replacing a built-in drops its extensions too, hence the
// empty last part in "tsx|config|".
INSTANTIATE_TEST_SUITE_P(
    Cases, LspConfigFiles,
    ::testing::Values(
        ConfigCase{"config replaces a built-in whole", "", R"({"typescript":{"command":"tsx"}})",
                   {{"typescript", "tsx|config|"}}},
        ConfigCase{"workspace wins over user", R"({"a":{"command":"user"}})", R"({"a":{"command":"ws"}})",
                   {{"a", "ws|config|"}}},
        ConfigCase{"an invalid entry voids its file only",
                   R"({"a":{"command":"user"}})", R"({"b":{"command":"ok"},"c":{"args":[]}})",
                   {{"a", "user|config|"}, {"b", ""}, {"c", ""}}},
        ConfigCase{"null options count as none, unknown keys are ignored", "",
                   R"({"a":{"command":"x","initializationOptions":null,"other":1}})", {{"a", "x|config|"}}},
        ConfigCase{"extensionToLanguage is accepted", "", R"({"a":{"command":"x","extensionToLanguage":{".q":"q"}}})",
                   {{"a", "x|config|.q=q,"}}},
        ConfigCase{"both extension keys void the file", "",
                   R"({"a":{"command":"x","extensions":{".q":"q"},"extensionToLanguage":{".q":"q"}}})", {{"a", ""}}},
        ConfigCase{"a repeated key voids the file", "", R"({"a":{"command":"x","command":"y"}})", {{"a", ""}}},
        ConfigCase{"a repeated name: the later counts", "", R"({"a":{"command":"x"},"a":{"command":"y"}})",
                   {{"a", "y|config|"}}},
        ConfigCase{"not JSON: skipped silently", "{", R"({"b":{"command":"ok"}})", {{"b", "ok|config|"}}},
        ConfigCase{"text after the object voids the file", "", R"({"b":{"command":"ok"}} x)", {{"b", ""}}},
        ConfigCase{"an env value of the wrong type voids the file", "", R"({"b":{"command":"ok","env":{"A":1}}})",
                   {{"b", ""}}}));

TEST_F(LspTable, SelectionByExactExtensionAvailabilityAndName) {
  box.program("alpha", "exit 0");
  box.program("typescript-language-server", "exit 0");
  // Both entries claim .ts, as the built-in typescript does. Only zeta's program is absent, so it
  // must never be picked.
  workspace_config(R"({"alpha-ts":{"command":"alpha","extensions":{".ts":"typescript"}},
                       "zeta":{"command":"missing-program","extensions":{".ts":"typescript"}}})");
  LspTrust trust;
  // A first table built without trust supplies the fingerprints; approving them all leaves
  // extension, availability and name as the deciding factors.
  for (const auto& [name, e] : table()) {
    if (e.needs_approval) trust.insert(e.fingerprint);
  }
  auto t = table(trust);
  // An empty server means no match. App.TSX fails where x.tsx succeeds, because case counts; a
  // leading dot, a missing dot or a trailing dot gives no usable extension.
  struct Row {
    const char* file;
    const char* server;
  } rows[] = {{"a/b.ts", "alpha-ts"}, {"App.TSX", ""}, {"x.tsx", "typescript"}, {".bashrc", ""},
              {"Makefile", ""},       {"notes.", ""},  {"main.RS", ""}};
  for (const auto& r : rows) {
    // None of these files exists on disk; the path alone decides.
    auto c = lsp_server_for_file(t, box.workspace() / r.file);
    EXPECT_EQ(c ? c->name : "", r.server) << r.file;
  }
  // Without alpha's program the built-in takes the extension back.
  fs::remove(box.bin() / "alpha");
  auto c = lsp_server_for_file(table(trust), box.workspace() / "a.ts");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "typescript");
  // The id comes from the chosen entry's extension map, and an extension missing there falls back
  // to plaintext.
  EXPECT_EQ(lsp_language_id(c->entry, "x.tsx"), "typescriptreact");
  EXPECT_EQ(lsp_language_id(c->entry, "x.md"), "plaintext");
}

TEST_F(LspTable, ProjectRootIsTheNearestMarkerInsideTheWorkspace) {
  write_file(box.workspace() / "package.json", "{}");
  write_file(box.workspace() / "web/tsconfig.json", "{}");
  write_file(box.workspace() / "services/api/go.mod", "module x\n");
  fs::create_directories(box.workspace() / "scripts");
  fs::create_directories(box.workspace() / "web/src");
  const std::string ws = box.ws();
  // web/src has no marker, so the search climbs to web and stops there, before reaching the
  // package.json of the workspace.
  EXPECT_EQ(find_lsp_project_root(ws, ws + "/web/src/a.ts"), ws + "/web");
  EXPECT_EQ(find_lsp_project_root(ws, ws + "/scripts/a.ts"), ws);
  EXPECT_EQ(find_lsp_project_root(ws, ws + "/services/api/main.go"), ws + "/services/api");
  fs::remove(box.workspace() / "package.json");
  // With no marker left on the way up, the workspace itself is the answer.
  EXPECT_EQ(find_lsp_project_root(ws, ws + "/scripts/a.ts"), ws);
  // Outside the workspace: its own folder when that holds a marker.
  write_file(box.home() / "other/go.mod", "module y\n");
  EXPECT_EQ(find_lsp_project_root(ws, (box.home() / "other/main.go").string()), (box.home() / "other").string());
  // A folder outside the workspace without a marker also falls back to the workspace.
  EXPECT_EQ(find_lsp_project_root(ws, (box.home() / "main.go").string()), ws);
}

TEST_F(LspTable, WorkspaceServersWaitForTheirOwnApproval) {
  // The program exists, so a refusal below can come only from the missing approval.
  box.program("clangd", "exit 0");
  workspace_config(R"({"c":{"command":"clangd","args":["--a"],"extensions":{".c":"c"}}})");
  user_config(R"({"mine":{"command":"clangd","extensions":{".h":"c"}}})");
  auto t = table();
  ASSERT_TRUE(t["c"].needs_approval);
  EXPECT_FALSE(t["c"].approved);
  EXPECT_EQ(t["c"].fingerprint.size(), 64u);
  // An entry from the user's own file needs no approval, even with the same command as the
  // workspace entry.
  EXPECT_FALSE(t["mine"].needs_approval);
  EXPECT_FALSE(t["gopls"].needs_approval);
  EXPECT_TRUE(t["rust-analyzer"].needs_approval);
  EXPECT_TRUE(t["typescript"].needs_approval);  // would load the repository's own typescript
  EXPECT_FALSE(lsp_server_for_file(t, box.workspace() / "a.c"));
  // Selection skips unapproved entries; this second lookup finds them so that the message can name
  // the one waiting.
  auto waiting = unapproved_server_for_file(t, box.workspace() / "a.c");
  ASSERT_TRUE(waiting);
  EXPECT_NE(lsp_no_server_message(t, waiting)
                .find("The workspace's .quorvik/lsp.json configures c for this file, but it has not been approved "
                      "yet; ask the user to approve it under Settings → Language servers."),
            std::string::npos);

  // Copied now, because the configuration is rewritten below and later tables are compared against
  // this value.
  const std::string fp = t["c"].fingerprint;
  auto approved = table({fp});
  EXPECT_TRUE(approved["c"].approved);
  EXPECT_EQ(lsp_server_for_file(approved, box.workspace() / "a.c")->name, "c");

  // Changed arguments, or the same file in another clone, approve nothing.
  workspace_config(R"({"c":{"command":"clangd","args":["--b"],"extensions":{".c":"c"}}})");
  EXPECT_FALSE(table({fp})["c"].approved);
  // Restores the approved text, so the clone receives an identical file and differs only in its
  // root.
  workspace_config(R"({"c":{"command":"clangd","args":["--a"],"extensions":{".c":"c"}}})");
  write_file(box.home() / "clone/.quorvik/lsp.json", read_file(box.workspace() / ".quorvik/lsp.json"));
  auto clone = build_lsp_server_table((box.home() / "clone").string(), {fp});
  EXPECT_FALSE(clone["c"].approved);
  EXPECT_NE(clone["c"].fingerprint, fp);
  // Key order inside the options does not change the fingerprint.
  LspServerEntry a, b;
  a.command = b.command = "x";
  a.initialization_options = core::parse_json(R"({"p":1,"q":{"r":2,"s":3}})")->value;
  b.initialization_options = core::parse_json(R"({"q":{"s":3,"r":2},"p":1})")->value;
  EXPECT_EQ(lsp_fingerprint("/r", a), lsp_fingerprint("/r", b));
  // The root is part of the fingerprint: equal entries under /r and /s need separate approvals.
  EXPECT_NE(lsp_fingerprint("/r", a), lsp_fingerprint("/s", a));
}

TEST_F(LspTable, NoServerMessages) {
  // The sandbox PATH holds no language server, so all four built-ins are listed as installable.
  EXPECT_EQ(lsp_no_server_message(table(), std::nullopt),
            "No language server is available on this machine.\nInstallable with lsp_install: rust-analyzer, "
            "typescript, pyright, gopls.");
  // Once its program is found, gopls moves from the installable list to the available one.
  box.program("gopls", "exit 0");
  EXPECT_EQ(lsp_no_server_message(table(), std::nullopt),
            "No server handles this file extension. Currently available: gopls.\nInstallable with lsp_install: "
            "rust-analyzer, typescript, pyright.");
}

TEST_F(LspTable, InstallerArguments) {
  auto row = lsp_install_hint("typescript");
  ASSERT_TRUE(row);
  // The placeholder is replaced only when it is the entire argument; with an x in front it stays
  // as written.
  auto args = expand_lsp_install_args({"{LSP_HOME}", "x{LSP_HOME}"});
  ASSERT_TRUE(args);
  EXPECT_EQ((*args)[0], (box.home() / ".quorvik/lsp-servers").string());
  EXPECT_EQ((*args)[1], "x{LSP_HOME}");
  // Names are matched with their case, so Gopls is unknown although gopls is a built-in.
  EXPECT_FALSE(lsp_install_hint("Gopls"));
}

TEST_F(LspTable, ProgramAvailability) {
  // A directory exists at the given path but does not count as a program.
  fs::create_directories(box.home() / "dir");
  EXPECT_FALSE(command_available((box.home() / "dir").string()));
  EXPECT_FALSE(command_available("nothing-here"));
  box.program("thing", "exit 0");
  EXPECT_TRUE(command_available("thing"));
  EXPECT_TRUE(command_available((box.bin() / "thing").string()));
}

}  // namespace
}  // namespace qv::lsp
