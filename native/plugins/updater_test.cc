#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "plugins/updater_commands.h"
#include "plugins/updater_install.h"
#include "plugins/updater_minisign.h"
#include "testing/temp_dir.h"

namespace qv::plugins {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Keys and signatures made by Debian's minisign, as a release would be.
class SignedPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "home/.local/bin");
    std::ofstream(dir_ / "pkg", std::ios::binary) << "#!/bin/sh\necho new version\n";
    for (const char* k : {"good", "other"}) {
      const std::string cmd = "minisign -G -W -p " + (dir_ / k).string() + ".pub -s " + (dir_ / k).string() +
                              ".sec >/dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    sign("good", "pkg");
  }
  void sign(const char* key, const char* file) {
    const std::string cmd = "minisign -S -s " + (dir_ / key).string() + ".sec -m " + (dir_ / file).string() +
                            " -x " + (dir_ / file).string() + ".minisig >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  MinisignKey key(const char* name) { return *parse_minisign_key(read(dir_ / (std::string(name) + ".pub"))); }
  qv::testing::TempDir dir_{"qv-updater"};
};

TEST_F(SignedPackage, AGoodSignatureVerifiesAndInstallsIntoAUserPrefix) {
  const std::string pkg = read(dir_ / "pkg");
  ASSERT_TRUE(verify_minisign(pkg, read(dir_ / "pkg.minisig"), key("good")));
  const fs::path target = dir_ / "home/.local/bin/quorvik";
  std::ofstream(target) << "old";
  fs::permissions(target, fs::perms::owner_all);
  ASSERT_TRUE(install_update(target, pkg, dir_ / "home"));
  EXPECT_EQ(read(target), pkg);
  EXPECT_TRUE((fs::status(target).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

TEST_F(SignedPackage, AnotherKeyOrATamperedFileIsRefused) {
  const std::string pkg = read(dir_ / "pkg");
  const std::string sig = read(dir_ / "pkg.minisig");
  EXPECT_FALSE(verify_minisign(pkg, sig, key("other")));
  EXPECT_FALSE(verify_minisign(pkg + " ", sig, key("good")));
  // A changed trusted comment breaks the global signature.
  std::string forged = sig;
  forged.replace(forged.find("\ntrusted comment: ") + 18, 1, "X");
  EXPECT_FALSE(verify_minisign(pkg, forged, key("good")));
  EXPECT_FALSE(verify_minisign(pkg, "not a signature", key("good")));
}

TEST_F(SignedPackage, KeysAreReadInEveryConfiguredForm) {
  const std::string file = read(dir_ / "good.pub");
  const std::string line = file.substr(file.find('\n') + 1);
  std::string b64;
  {
    const std::string cmd = "base64 -w0 " + (dir_ / "good.pub").string() + " > " + (dir_ / "b64").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    b64 = read(dir_ / "b64");
  }
  for (const std::string& form : {file, line, b64}) {
    auto k = parse_minisign_key(form);
    ASSERT_TRUE(k) << form;
    EXPECT_EQ(k->key_id, key("good").key_id);
  }
  EXPECT_FALSE(parse_minisign_key("RWQ="));
}

TEST_F(SignedPackage, ASystemWideInstallIsRefused) {
  auto r = install_update("/usr/bin/quorvik", "x", dir_ / "home");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("installed system-wide"), std::string::npos);
  EXPECT_FALSE(fs::exists("/usr/bin/quorvik.update"));
}

}  // namespace
}  // namespace qv::plugins

namespace qv::plugins {
namespace {

TEST(UpdaterUrl, FillsWrittenAndPercentEncodedPlaceholders) {
  EXPECT_EQ(updater_url("https://s/api/download/quorvik/updater/{{target}}/{{arch}}/{{current_version}}", "1.5.1"),
            "https://s/api/download/quorvik/updater/linux/x86_64/1.5.1");
  EXPECT_EQ(updater_url("https://s/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D", "1.5.1"), "https://s/linux/1.5.1");
}

TEST(UpdaterKey, TheConfiguredKeyParses) { EXPECT_TRUE(parse_minisign_key(kUpdaterPublicKey)); }

}  // namespace
}  // namespace qv::plugins
