/*
 * Checks the capability and diagnostic records, the os-release parsing and the PATH lookup against
 * literal expected results. The record and parser tests pass plain structs and strings, so they
 * need no display or session bus; one of them also asks uname for the real architecture. The
 * table-driven suites run one test body per row and take the test's suffix from the row's name,
 * which must therefore be unique in its table and hold only letters, digits and underscores. The
 * lookup tests work on a real temporary tree and change the current folder of the whole process
 * while they run.
 */
#include "core/platform_info.h"
#include "core/process_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qv::core {
namespace {

namespace fs = std::filesystem;

// A Boost.JSON object iterates in insertion order, so the result shows the order in which the
// record was filled and a comparison with it also fails on swapped fields.
std::vector<std::string> keys_of(const boost::json::object& o) {
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  return keys;
}

// A missing key or a value that is not a string throws here, which fails the calling test.
std::string text_of(const boost::json::object& o, const char* key) {
  return std::string(o.at(key).as_string());
}

// The keys come out in record order, so an expected list must follow that order too. The kind is
// tested first because get_bool does not check it; the texts "os" and "family" are passed over
// that way.
std::vector<std::string> true_keys(const boost::json::object& o) {
  std::vector<std::string> keys;
  for (const auto& kv : o) {
    if (kv.value().is_bool() && kv.value().get_bool()) keys.emplace_back(kv.key());
  }
  return keys;
}

TEST(PlatformCapabilitiesRecord, FieldsInFixedOrderWithFixedTexts) {
  const auto record = platform_capabilities_record(PlatformFacts{});
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"os", "family", "canRunPython", "canRunShell",
                                      "shellSandboxEnforced", "canSnapshotProcesses",
                                      "canRunBackgroundTasks", "canPickWorkspaceDir",
                                      "canRevealInFileManager", "hasTray", "canAttachFiles",
                                      "hasDisplay", "canPickFilePaths"}));
  EXPECT_EQ(text_of(record, "os"), "linux");
  EXPECT_EQ(text_of(record, "family"), "desktop");
  // The two texts were compared above; each remaining field must be a real JSON boolean, so a null
  // or a number fails even where it would read as false.
  for (const auto& kv : record) {
    if (kv.key() != "os" && kv.key() != "family") {
      EXPECT_TRUE(kv.value().is_bool()) << kv.key();
    }
  }
}

// `set` changes a default PlatformFacts, in which every fact is false. `expected_true` is the
// complete list of true fields in record order, including the two that are true without any fact.
struct FactRow {
  const char* name;
  std::function<void(PlatformFacts&)> set;
  std::vector<std::string> expected_true;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FactRow; without it a failing row would be printed as raw bytes.
void PrintTo(const FactRow& row, std::ostream* os) { *os << row.name; }

class PlatformCapabilityRule : public testing::TestWithParam<FactRow> {};

// Each fact switches exactly its own fields on; the two unconditional ones stay on
// and shellSandboxEnforced never is.
TEST_P(PlatformCapabilityRule, OneFactTurnsOnExactlyItsFields) {
  PlatformFacts facts;
  GetParam().set(facts);
  EXPECT_EQ(true_keys(platform_capabilities_record(facts)), GetParam().expected_true);
}

// The "display" row shows one fact feeding several fields: has_display turns on four, and with the
// two constant ones six keys are expected. A new field that depends on a fact must be added to
// that fact's row and to "all", at its place in the record.
INSTANTIATE_TEST_SUITE_P(
    Facts, PlatformCapabilityRule,
    testing::Values(
        FactRow{"none", [](PlatformFacts&) {}, {"canRunBackgroundTasks", "canAttachFiles"}},
        FactRow{"python",
                [](PlatformFacts& f) { f.can_run_python = true; },
                {"canRunPython", "canRunBackgroundTasks", "canAttachFiles"}},
        FactRow{"shell",
                [](PlatformFacts& f) { f.can_run_shell = true; },
                {"canRunShell", "canRunBackgroundTasks", "canAttachFiles"}},
        FactRow{"proc",
                [](PlatformFacts& f) { f.can_snapshot_processes = true; },
                {"canSnapshotProcesses", "canRunBackgroundTasks", "canAttachFiles"}},
        FactRow{"display",
                [](PlatformFacts& f) { f.has_display = true; },
                {"canRunBackgroundTasks", "canPickWorkspaceDir", "canRevealInFileManager",
                 "canAttachFiles", "hasDisplay", "canPickFilePaths"}},
        FactRow{"tray",
                [](PlatformFacts& f) { f.has_tray = true; },
                {"canRunBackgroundTasks", "hasTray", "canAttachFiles"}},
        FactRow{"all",
                [](PlatformFacts& f) {
                  // Filled by position: a member added to PlatformFacts would keep its default
                  // here until another value is written.
                  f = PlatformFacts{true, true, true, true, true};
                },
                {"canRunPython", "canRunShell", "canSnapshotProcesses", "canRunBackgroundTasks",
                 "canPickWorkspaceDir", "canRevealInFileManager", "hasTray", "canAttachFiles",
                 "hasDisplay", "canPickFilePaths"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiagPlatformRecord, TargetIsTheRunningArchitectureAndOrderIsFixed) {
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  const auto record = diag_platform_record(OsFacts{
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", UnameFacts{"Linux", "6.1.0-18-amd64"}});
  EXPECT_EQ(keys_of(record), (std::vector<std::string>{"target", "os_version"}));
  // build_target is fixed at compile time while u.machine comes from the running kernel, so the
  // test expects a build for the kernel's own architecture, such as "x86_64" on both sides.
  EXPECT_EQ(text_of(record, "target"), "linux-" + std::string(u.machine));
  EXPECT_EQ(text_of(record, "os_version"), "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64)");
}

// With both sources absent the two parts of the version line are empty and the join gives "", yet
// the field is still present; the target does not depend on the facts.
TEST(DiagPlatformRecord, NothingReadableStillAnswersTheTarget) {
  const auto record = diag_platform_record(OsFacts{});
  EXPECT_EQ(text_of(record, "target"), build_target());
  EXPECT_EQ(text_of(record, "os_version"), "");
}

// An absent `expected` means the value is rejected for an open quote, which differs from "", a
// valid empty value.
struct UnquoteRow {
  const char* name;
  const char* raw;
  std::optional<std::string> expected;
};
void PrintTo(const UnquoteRow& row, std::ostream* os) { *os << row.name; }

class OsReleaseUnquote : public testing::TestWithParam<UnquoteRow> {};

TEST_P(OsReleaseUnquote, ReadsValueLikeTheShell) {
  EXPECT_EQ(unquote_os_release_value(GetParam().raw), GetParam().expected) << GetParam().raw;
}

// The blank rows pin down what trimming may cut. In "trailing   " the output grows to 11
// characters but the kept length stays at 8, so three blanks go; an escaped blank or a closing
// quote moves the kept length past the blanks before it, so "escaped " and "  inner  " survive.
// Inside double quotes a backslash is dropped only before $, `, " or another backslash, which is
// why \x stays whole.
INSTANTIATE_TEST_SUITE_P(
    Values, OsReleaseUnquote,
    testing::Values(UnquoteRow{"plain", "debian", "debian"},
                    UnquoteRow{"double_quoted", "\"Debian GNU/Linux 12 (bookworm)\"",
                               "Debian GNU/Linux 12 (bookworm)"},
                    UnquoteRow{"single_quoted_literal", "'single $x \\n \"kept\"'",
                               "single $x \\n \"kept\""},
                    UnquoteRow{"double_quoted_escapes", R"("a \"b\" \$c \`d\` \\ e \x")",
                               R"(a "b" $c `d` \ e \x)"},
                    UnquoteRow{"escaped_blank", R"(Arch\ Linux)", "Arch Linux"},
                    UnquoteRow{"single_quote_in_single_quotes", R"('it'\''s')", "it's"},
                    UnquoteRow{"concatenated", R"(con"cat"'en'ated)", "concatenated"},
                    UnquoteRow{"padding_outside_quotes", "  \"padded\"  ", "padded"},
                    UnquoteRow{"padding_inside_quotes", "\"  inner  \"", "  inner  "},
                    UnquoteRow{"trailing_blanks", "trailing   ", "trailing"},
                    UnquoteRow{"escaped_trailing_blank", R"(escaped\ )", "escaped "},
                    UnquoteRow{"empty_quotes", "\"\"", ""}, UnquoteRow{"empty", "", ""},
                    UnquoteRow{"trailing_backslash", R"(end\)", "end"},
                    UnquoteRow{"open_double", "\"open", std::nullopt},
                    UnquoteRow{"open_single", "'open", std::nullopt},
                    UnquoteRow{"escaped_closing_quote", R"("escaped quote \")", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseOsRelease, ReadsAssignmentsAndSkipsWhatIsNotOne) {
  // Lines are split before quotes are read, so the open quote of BROKEN loses that line only and
  // ID is still found, even without a final newline. The second VERSION_ID replaces the first, and
  // the blanks around NAME and its equals sign are dropped. Comparing the whole map also proves
  // that no rejected key slipped in.
  const auto vars = parse_os_release(
      "# comment\n"
      "\n"
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\r\n"
      "  NAME = \"Debian GNU/Linux\"\n"
      "VERSION_ID=\"11\"\n"
      "VERSION_ID=\"12\"\n"
      "no equals sign\n"
      "1BAD=x\n"
      "BAD-KEY=x\n"
      "=x\n"
      "BROKEN=\"open\n"
      "ID=debian");
  EXPECT_EQ(vars, (std::map<std::string, std::string, std::less<>>{
                      {"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"},
                      {"NAME", "Debian GNU/Linux"},
                      {"VERSION_ID", "12"},
                      {"ID", "debian"}}));
}

struct OsVersionRow {
  const char* name;
  std::optional<std::string> os_release;
  std::optional<UnameFacts> uname;
  std::string expected;
};
void PrintTo(const OsVersionRow& row, std::ostream* os) { *os << row.name; }

class OsVersionText : public testing::TestWithParam<OsVersionRow> {};

TEST_P(OsVersionText, BuildsTheLineFromThePartsThatExist) {
  EXPECT_EQ(os_version_text(OsFacts{GetParam().os_release, GetParam().uname}), GetParam().expected);
}

const UnameFacts kKernel{"Linux", "6.1.0-18-amd64"};

// Two rows reach the NAME fallback by different ways: the quoted blanks of PRETTY_NAME survive
// unquoting and are trimmed to nothing when looked up, while the open quote drops the assignment
// during parsing. A kernel name without a release adds no "(Linux)" at the end.
INSTANTIATE_TEST_SUITE_P(
    Sources, OsVersionText,
    testing::Values(
        OsVersionRow{"pretty",
                     "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                     "VERSION_ID=\"12\"\n",
                     kKernel, "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64)"},
        OsVersionRow{"name_and_version", "NAME=\"Fedora Linux\"\nVERSION_ID=39\n", kKernel,
                     "Fedora Linux 39 (Linux 6.1.0-18-amd64)"},
        OsVersionRow{"blank_pretty_falls_back",
                     "PRETTY_NAME=\"  \"\nNAME=Alpine\nVERSION_ID=3.19\n", kKernel,
                     "Alpine 3.19 (Linux 6.1.0-18-amd64)"},
        OsVersionRow{"broken_pretty_falls_back", "PRETTY_NAME=\"Open\nNAME=Alpine\n", kKernel,
                     "Alpine (Linux 6.1.0-18-amd64)"},
        OsVersionRow{"name_only", "NAME=Gentoo\n", std::nullopt, "Gentoo"},
        OsVersionRow{"version_only", "VERSION_ID=12\n", kKernel, "12 (Linux 6.1.0-18-amd64)"},
        OsVersionRow{"no_os_release", std::nullopt, kKernel, "(Linux 6.1.0-18-amd64)"},
        OsVersionRow{"empty_os_release", "", kKernel, "(Linux 6.1.0-18-amd64)"},
        OsVersionRow{"no_uname", "PRETTY_NAME=Debian\n", std::nullopt, "Debian"},
        OsVersionRow{"kernel_without_release", "PRETTY_NAME=Debian\n", UnameFacts{"Linux", ""},
                     "Debian"},
        OsVersionRow{"nothing", std::nullopt, std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A temporary folder with programs in several shapes; the process works from
// inside folder `a` so that searching the current folder would be noticed.
class FindOnPath : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/qv-find-on-path-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"a", "b", "c", "d", "e"}) fs::create_directory(root_ / d);
    write(root_ / "a" / "tool", 0755);           // executable
    write(root_ / "b" / "tool", 0644);           // not executable
    fs::create_directory(root_ / "c" / "tool");  // a folder by that name
    // The link in `d` leads to a working program and the one in `e` to nothing, so the lookup has
    // to judge the link's target while still answering with the link's own path.
    fs::create_symlink(root_ / "a" / "tool", root_ / "d" / "tool");
    fs::create_symlink(root_ / "missing", root_ / "e" / "tool");
    fs::create_directory(root_ / "a" / "bin");
    write(root_ / "a" / "bin" / "tool", 0755);  // reachable only through the relative entry "bin"
    old_cwd_ = fs::current_path();
    fs::current_path(root_ / "a");
  }
  void TearDown() override {
    // Leave the tree before deleting it; otherwise the process would stay in a removed folder and
    // later calls to current_path would fail.
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  static void write(const fs::path& p, mode_t mode) {
    // The temporary stream is closed at the end of this statement. The mode is set afterwards
    // because a new file's mode depends on the umask, and the rows need exactly 0755 or 0644.
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), mode);
  }
  // "{a}" stands for the absolute path of folder a.
  std::string expand(std::string s) const {
    // Each pass replaces the first brace pair, so "{b}:{a}" becomes two absolute entries under
    // root_. The inserted path holds no brace, which lets the loop end. "{}" has an empty name and
    // gives root_ itself with a trailing slash.
    for (std::size_t at; (at = s.find('{')) != std::string::npos;) {
      const std::size_t end = s.find('}', at);
      s.replace(at, end - at + 1, (root_ / s.substr(at + 1, end - at - 1)).string());
    }
    return s;
  }

  fs::path root_;
  fs::path old_cwd_;
};

// find_on_path and the spawn lookup find_executable_on answer alike.
TEST_F(FindOnPath, FindsOnlyExecutableFilesInAbsoluteEntries) {
  struct Row {
    const char* program;
    const char* path_env;
    std::optional<std::string> expected;
  };
  // Several rows would succeed under a looser lookup: "../a" leads back to the current folder,
  // "bin" holds an executable there, and "a/tool" does exist under "{}", so only the slash in the
  // name rules it out. "{a}:{d}" matches twice and must give the earlier entry, and "{a}/" must
  // not produce a double slash.
  const Row rows[] = {
      {"tool", "{a}", "{a}/tool"},
      {"tool", "{a}/", "{a}/tool"},
      {"tool", "{b}:{a}", "{a}/tool"},
      {"tool", "{c}:{a}", "{a}/tool"},
      {"tool", "{e}:{a}", "{a}/tool"},
      {"tool", "{d}", "{d}/tool"},
      {"tool", "{a}:{d}", "{a}/tool"},
      {"tool", "{b}", std::nullopt},
      {"tool", "{c}", std::nullopt},
      {"tool", "{e}", std::nullopt},
      // The current folder (a) holds the program: empty and relative entries must not reach it.
      {"tool", "", std::nullopt},
      {"tool", ":", std::nullopt},
      {"tool", "::{b}:", std::nullopt},
      {"tool", ".", std::nullopt},
      {"tool", "../a", std::nullopt},
      {"tool", "bin", std::nullopt},
      {"tool", "./bin:{b}", std::nullopt},
      {"tool", "bin:.:{a}", "{a}/tool"},
      {"a/tool", "{}", std::nullopt},
      {"", "{a}", std::nullopt},
      {"absent", "{a}:{b}", std::nullopt},
  };
  for (const Row& row : rows) {
    std::optional<std::string> expected;
    if (row.expected) expected = expand(*row.expected);
    EXPECT_EQ(find_on_path(row.program, expand(row.path_env)), expected)
        << row.program << " on " << row.path_env;
    // The refusal of names with a slash is made in find_on_path before it calls
    // find_executable_on, so those rows say nothing about the latter; spawning takes such a name
    // as a path without any lookup.
    if (std::string_view(row.program).find('/') != std::string_view::npos) continue;
    auto spawn_lookup = find_executable_on(row.program, expand(row.path_env));
    EXPECT_EQ(spawn_lookup ? std::optional<std::string>(spawn_lookup->string()) : std::nullopt, expected)
        << "find_executable_on: " << row.program << " on " << row.path_env;
  }
}

}  // namespace
}  // namespace qv::core
