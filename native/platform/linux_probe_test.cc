#include "platform/linux_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os_facts_reader.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using qv::testing::ScopedEnv;
using qv::testing::TempDir;

struct PathRow {
  const char* name;
  std::vector<const char*> programs;  // placed in the bin folder, executable
  bool python;
  bool shell;
};
void PrintTo(const PathRow& row, std::ostream* os) { *os << row.name; }

class ProbePathRule : public ::testing::TestWithParam<PathRow> {};

TEST_P(ProbePathRule, PythonAndShellFollowTheCurrentPath) {
  TempDir dir;
  fs::create_directories(dir.path() / "bin");
  for (const char* p : GetParam().programs) dir.write(std::string("bin/") + p, "#!/bin/sh\n", 0755);
  dir.write("bin/not-exec/python3", "", 0644);
  ScopedEnv path("PATH", (dir.path() / "bin").string());

  const auto facts = linux_probe().facts();
  EXPECT_EQ(facts.can_run_python, GetParam().python);
  EXPECT_EQ(facts.can_run_shell, GetParam().shell);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProbePathRule,
    ::testing::Values(PathRow{"none", {}, false, false},
                    PathRow{"python_only", {"python3"}, true, false},
                    PathRow{"python2_is_not_python3", {"python", "python2"}, false, false},
                    PathRow{"bash", {"bash"}, false, true}, PathRow{"sh", {"sh"}, false, true},
                    PathRow{"all", {"python3", "bash", "sh"}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProbePath, UnsetOrCurrentFolderPathFindsNothing) {
  TempDir dir;
  dir.write("python3", "#!/bin/sh\n", 0755);
  dir.write("sh", "#!/bin/sh\n", 0755);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("."), std::optional<std::string>(":")}) {
    ScopedEnv path("PATH", value);
    const auto facts = linux_probe().facts();
    EXPECT_FALSE(facts.can_run_python) << value.value_or("(unset)");
    EXPECT_FALSE(facts.can_run_shell) << value.value_or("(unset)");
  }
  fs::current_path(old_cwd);
}

TEST(ProcReadable, RealProcAndStandIns) {
  EXPECT_TRUE(proc_readable("/proc"));
  EXPECT_TRUE(linux_probe().facts().can_snapshot_processes);

  TempDir dir;
  EXPECT_FALSE(proc_readable(dir.path() / "missing"));
  EXPECT_FALSE(proc_readable(dir.path())) << "no self/stat";
  dir.write("self/stat", "");
  EXPECT_FALSE(proc_readable(dir.path())) << "empty self/stat";
  dir.write("self/stat", "1 (init) S 0");
  EXPECT_TRUE(proc_readable(dir.path()));
}

TEST(OsFactsReader, FirstReadableOsReleaseWinsAndUnameIsTheKernel) {
  TempDir dir;
  const fs::path etc = dir.path() / "etc-os-release";
  const fs::path usr = dir.write("usr-os-release", "PRETTY_NAME=\"From usr\"\n");

  EXPECT_EQ(read_os_facts({etc, usr}).os_release, "PRETTY_NAME=\"From usr\"\n") << "etc missing";
  fs::create_directory(etc);
  EXPECT_EQ(read_os_facts({etc, usr}).os_release, "PRETTY_NAME=\"From usr\"\n") << "etc a folder";
  fs::remove(etc);
  ASSERT_EQ(::mkfifo(etc.c_str(), 0644), 0);
  EXPECT_EQ(read_os_facts({etc, usr}).os_release, "PRETTY_NAME=\"From usr\"\n") << "etc a fifo";
  fs::remove(etc);
  dir.write("etc-os-release", "NAME=Etc\n");
  EXPECT_EQ(read_os_facts({etc, usr}).os_release, "NAME=Etc\n");
  EXPECT_EQ(read_os_facts({dir.path() / "a", dir.path() / "b"}).os_release, std::nullopt);

  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  const auto facts = read_os_facts({usr});
  ASSERT_TRUE(facts.uname.has_value());
  EXPECT_EQ(facts.uname->sysname, u.sysname);
  EXPECT_EQ(facts.uname->release, u.release);
  EXPECT_EQ(core::os_version_text(facts),
            "From usr (" + std::string(u.sysname) + " " + std::string(u.release) + ")");
}

}  // namespace
}  // namespace qv::platform
