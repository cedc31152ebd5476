/*
 * Checks the path getters, the creation of private folders and the display text against a
 * throwaway HOME. DataDirsTest swaps the process-wide environment, umask and working folder for
 * each test and puts them back, so a test that changes them does not affect the next. The
 * parameterised suites pair an input row with the expected path, mode or text; the plain tests
 * cover existing folders, links and canonical paths. Error texts are compared whole, so a change
 * of wording in the code under test fails here.
 */
#include "core/data_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qv::core {
namespace {

namespace fs = std::filesystem;

// A temporary HOME with no XDG variables; the previous environment, umask
// and working folder come back afterwards.
class DataDirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/qv-dirs-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directory(home());
    // Taken before HOME is replaced below, and in the order of kVariables, because TearDown pairs
    // the two by index.
    for (const char* name : kVariables) saved_.push_back(saved(name));
    setenv("HOME", home().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    old_cwd_ = fs::current_path();
    // A fixed umask keeps the mode checks independent of the shell that started the tests; the
    // call returns the previous value for TearDown.
    old_umask_ = umask(022);
  }

  void TearDown() override {
    umask(old_umask_);
    // Leaves the temporary tree before it is deleted, since a test may have made it the working
    // folder.
    fs::current_path(old_cwd_);
    for (std::size_t i = 0; i < std::size(kVariables); ++i) {
      if (saved_[i]) {
        setenv(kVariables[i], saved_[i]->c_str(), 1);
      } else {
        // A variable that was absent has to be absent again; setting it to an empty string would
        // be a different state.
        unsetenv(kVariables[i]);
      }
    }
    fs::remove_all(root_);
  }

  fs::path home() const { return root_ / "home"; }

  // Copies the text, because the pointer from getenv may go stale once the variable is set again.
  // nullopt stands for unset and stays distinct from an empty value.
  static std::optional<std::string> saved(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }

  static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  fs::path root_;
  std::vector<std::optional<std::string>> saved_;
  fs::path old_cwd_;
  mode_t old_umask_ = 022;
};

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// bits, so a folder's 040700 becomes 0700. A failed lstat records a test failure and yields 0,
// since st starts zeroed.
mode_t mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A user without an entry gives an empty path, which the is_absolute assertion in the HomeDir test
// turns into a failure.
fs::path password_database_home() {
  passwd* entry = getpwuid(getuid());
  return entry != nullptr ? fs::path(entry->pw_dir) : fs::path();
}

// ---- home folder ----

enum class HomeVar { kTemporary, kEmpty, kUnset, kRelative };

struct HomeCase {
  const char* name;
  HomeVar variable;
};

class HomeDir : public DataDirsTest, public ::testing::WithParamInterface<HomeCase> {};

// Only an absolute HOME counts, so the empty, unset and relative cases all expect the password
// database's folder. In those three the paths belong to the real user; the test calls only the
// getters and no ensure function, so keep it free of anything that writes.
TEST_P(HomeDir, FollowsHomeElseThePasswordDatabase) {
  switch (GetParam().variable) {
    case HomeVar::kTemporary: break;
    case HomeVar::kEmpty: setenv("HOME", "", 1); break;
    case HomeVar::kUnset: unsetenv("HOME"); break;
    case HomeVar::kRelative: setenv("HOME", "relative/home", 1); break;
  }
  // The password database's home may have a dirs file of its own.
  setenv("XDG_CONFIG_HOME", (root_ / "no-config").c_str(), 1);
  fs::path expected =
      GetParam().variable == HomeVar::kTemporary ? home() : password_database_home();
  ASSERT_TRUE(expected.is_absolute());
  auto home_result = home_dir();
  ASSERT_TRUE(home_result.ok()) << home_result.error();
  EXPECT_EQ(*home_result, expected);
  EXPECT_EQ(*app_home_dir(), expected / ".quorvik");
  EXPECT_EQ(*attachments_dir(), expected / ".quorvik" / "attachments");
  EXPECT_EQ(*default_workspace_dir(), expected / "Documents" / "Quorvik");
  EXPECT_EQ(*app_data_dir(), expected / ".local" / "share" / "com.tarvell.quorvik");
}

INSTANTIATE_TEST_SUITE_P(Sources, HomeDir,
                         ::testing::Values(HomeCase{"Set", HomeVar::kTemporary},
                                           HomeCase{"Empty", HomeVar::kEmpty},
                                           HomeCase{"Unset", HomeVar::kUnset},
                                           HomeCase{"Relative", HomeVar::kRelative}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two calls in one test also show that the variable is read afresh: the absolute value becomes the
// base, then the relative "data" is ignored and the folder under home is back.
TEST_F(DataDirsTest, DataFolderFollowsAnAbsoluteXdgDataHomeOnly) {
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  EXPECT_EQ(*app_data_dir(), root_ / "data" / "com.tarvell.quorvik");
  setenv("XDG_DATA_HOME", "data", 1);
  EXPECT_EQ(*app_data_dir(), home() / ".local" / "share" / "com.tarvell.quorvik");
}

// ---- default workspace ----

struct DocumentsCase {
  const char* name;
  std::optional<std::string> dirs_file;  // content of user-dirs.dirs; none: no file
  std::string expected;                  // "~/" is the temporary HOME
  // When set, the test writes the file to root_/config and points XDG_CONFIG_HOME there instead of
  // using home/.config.
  bool in_xdg_config_home = false;
};

class DefaultWorkspace : public DataDirsTest, public ::testing::WithParamInterface<DocumentsCase> {};

TEST_P(DefaultWorkspace, UsesTheDocumentsFolderOfTheUserDirsFile) {
  const DocumentsCase& c = GetParam();
  fs::path config = home() / ".config";
  if (c.in_xdg_config_home) {
    config = root_ / "config";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }
  // Without content the config folder is not created either, so the NoFile row covers a missing
  // folder as well as a missing file.
  if (c.dirs_file) {
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << *c.dirs_file;
  }
  // The rows are built before a fixture has made its temporary HOME, so they carry "~/" as a
  // marker. "~/Docs/Quorvik" loses two characters and becomes home()/"Docs/Quorvik";
  // "/srv/papers/Quorvik" is taken as it stands.
  fs::path expected = c.expected.starts_with("~/") ? home() / c.expected.substr(2) : fs::path(c.expected);
  auto result = default_workspace_dir();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, expected);
}

// In the CommentsOtherKeysAndLastWins row the commented line and the desktop key are passed over,
// "$HOME/Old" is replaced by the later assignment, and that last line also has leading blanks,
// blanks around "=" and escaped quotes, giving the folder name My "Files".
INSTANTIATE_TEST_SUITE_P(
    Files, DefaultWorkspace,
    ::testing::Values(
        DocumentsCase{"NoFile", std::nullopt, "~/Documents/Quorvik"},
        DocumentsCase{"HomeRelative", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "~/Docs/Quorvik"},
        DocumentsCase{"Absolute", "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n", "/srv/papers/Quorvik"},
        DocumentsCase{"RelativeIgnored", "XDG_DOCUMENTS_DIR=\"Docs\"\n", "~/Documents/Quorvik"},
        DocumentsCase{"OtherVariableIgnored", "XDG_DOCUMENTS_DIR_OLD=\"/x\"\n",
                      "~/Documents/Quorvik"},
        DocumentsCase{"UnquotedIgnored", "XDG_DOCUMENTS_DIR=/srv/papers\n", "~/Documents/Quorvik"},
        DocumentsCase{"CommentsOtherKeysAndLastWins",
                      "# XDG_DOCUMENTS_DIR=\"/commented\"\n"
                      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                      "XDG_DOCUMENTS_DIR=\"$HOME/Old\"\n"
                      "  XDG_DOCUMENTS_DIR = \"$HOME/My \\\"Files\\\"\"\n",
                      "~/My \"Files\"/Quorvik"},
        DocumentsCase{"FromXdgConfigHome", "XDG_DOCUMENTS_DIR=\"$HOME/Elsewhere\"\n",
                      "~/Elsewhere/Quorvik", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- private folders ----

class PrivateDirUmask : public DataDirsTest, public ::testing::WithParamInterface<mode_t> {};

// The umask 0777 is the hard case: a plain mkdir would leave a folder with mode 0, and an ordinary
// user could not create the next level inside it. The mode therefore has to be set on each level
// before going deeper.
TEST_P(PrivateDirUmask, FreshHomeGetsOwnerOnlyFolders) {
  umask(GetParam());
  auto made = ensure_app_home_dir();
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(*made, home() / ".quorvik");
  EXPECT_EQ(mode_of(*made), 0700u);

  fs::path nested = root_ / "fresh" / "a" / "b";
  ASSERT_TRUE(ensure_private_dir(nested).ok());
  // The intermediate folders are checked too, since all three are missing before the call.
  for (const fs::path& p : {root_ / "fresh", root_ / "fresh" / "a", nested}) {
    EXPECT_EQ(mode_of(p), 0700u) << p;
  }

  // A relative value is ignored, so the data folder lands under home/.local, which does not exist
  // yet and must come out private as well.
  setenv("XDG_DATA_HOME", "not-absolute", 1);
  auto data = ensure_app_data_dir();
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_EQ(mode_of(home() / ".local"), 0700u);
  EXPECT_EQ(mode_of(*data), 0700u);
}

// Builds the test name from the three octal digits: 022 is 18, which gives 18/64=0, 18/8%8=2 and
// 18%8=2, hence "Umask0022".
INSTANTIATE_TEST_SUITE_P(Umasks, PrivateDirUmask, ::testing::Values(0, 022, 077, 0777),
                         [](const auto& info) { return "Umask0" + std::to_string(info.param / 64) +
                                                       std::to_string(info.param / 8 % 8) +
                                                       std::to_string(info.param % 8); });

TEST_F(DataDirsTest, ExistingFolderKeepsItsMode) {
  fs::path app_home = home() / ".quorvik";
  for (mode_t mode : {0750, 0711}) {
    fs::create_directory(app_home);
    // Set with chmod because the mode given by create_directory is cut by the umask.
    ASSERT_EQ(chmod(app_home.c_str(), mode), 0);
    ASSERT_TRUE(ensure_app_home_dir().ok());
    EXPECT_EQ(mode_of(app_home), mode);
    ASSERT_TRUE(ensure_private_dir(app_home / "logs").ok());
    // Creating a child must not tighten the parent that was already there.
    EXPECT_EQ(mode_of(app_home), mode);
    EXPECT_EQ(mode_of(app_home / "logs"), 0700u);
    // The next round needs a fresh folder to put its own mode on.
    fs::remove_all(app_home);
  }
}

TEST_F(DataDirsTest, RefusesWhatIsNotARealFolder) {
  fs::path target = root_ / "target";
  fs::create_directory(target);
  ASSERT_EQ(chmod(target.c_str(), 0755), 0);
  fs::create_directory_symlink(target, home() / ".quorvik");
  auto linked = ensure_app_home_dir();
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), (home() / ".quorvik").string() + " is a symbolic link, not a folder");
  // The link's target keeps 0755, which shows that the refusal came without changing the folder
  // behind the link.
  EXPECT_EQ(mode_of(target), 0755u);

  fs::path file = root_ / "file";
  std::ofstream(file) << "x";
  auto on_file = ensure_private_dir(file);
  ASSERT_FALSE(on_file.ok());
  EXPECT_EQ(on_file.error(), file.string() + " exists and is not a folder");

  // Here the obstacle is a parent and not the folder itself, so the system's own error text is
  // expected after the full requested path.
  auto under_file = ensure_private_dir(file / "child");
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error(),
            "failed to create folder " + (file / "child").string() + ": Not a directory");
}

// ---- display text ----

struct DisplayCase {
  const char* name;
  std::string path;
  std::string text;
};

// Needs no temporary HOME, since the conversion works on the path's bytes alone.
class DisplayPath : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayPath, ReplacesEachInvalidSequenceWithOneReplacementCharacter) {
  EXPECT_EQ(display_path(fs::path(GetParam().path)), GetParam().text);
}

// A sequence cut short counts once: E2 82 gives one U+FFFD. Bytes that cannot begin or continue a
// valid sequence count singly: C0 AF gives two, the surrogate ED A0 80 three and F4 90 80 80 four.
// The literal "\xFF" "b" is split because the hex escape would otherwise take the b as another
// digit.
INSTANTIATE_TEST_SUITE_P(
    Bytes, DisplayPath,
    ::testing::Values(
        DisplayCase{"Ascii", "/home/ann/notes.txt", "/home/ann/notes.txt"},
        DisplayCase{"ValidMultibyte", "/caf\xC3\xA9/\xF0\x9F\x98\x80", "/caf\xC3\xA9/\xF0\x9F\x98\x80"},
        DisplayCase{"StrayByte", "/a\xFF" "b", "/a\xEF\xBF\xBD" "b"},
        DisplayCase{"ContinuationWithoutLead", "/\x80", "/\xEF\xBF\xBD"},
        DisplayCase{"TruncatedAtEnd", "/a\xE2\x82", "/a\xEF\xBF\xBD"},
        DisplayCase{"TruncatedBeforeAscii", "/\xE2\x82x", "/\xEF\xBF\xBDx"},
        DisplayCase{"Overlong", "/\xC0\xAF", "/\xEF\xBF\xBD\xEF\xBF\xBD"},
        DisplayCase{"Surrogate", "/\xED\xA0\x80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        DisplayCase{"AboveUnicode", "/\xF4\x90\x80\x80",
                    "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        DisplayCase{"BackslashesAreOrdinary", "\\\\?\\C:\\x", "\\\\?\\C:\\x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataDirsTest, CanonicalDisplayPathResolvesOrGivesTheSystemError) {
  fs::create_directories(root_ / "real" / "sub");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  // Makes the relative path below resolve inside the temporary tree; TearDown goes back.
  fs::current_path(root_);
  // mkdtemp under /tmp may itself sit behind a link; compare with the real root.
  fs::path real_root = fs::canonical(root_);

  // Passes through the link and a ".." in one path; the result must name real/sub with neither
  // left in it.
  auto relative = canonical_display_path("link/sub/../sub");
  ASSERT_TRUE(relative.ok()) << relative.error();
  EXPECT_EQ(*relative, (real_root / "real" / "sub").string());

  auto missing = canonical_display_path(root_ / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace qv::core
