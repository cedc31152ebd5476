#include "model/risk_profile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "model/siphash.h"
#include "testing/temp_dir.h"

namespace qv::model {
namespace {

namespace fs = std::filesystem;

// Digests from an independent SipHash-1-3 (CPython's bytes hash with a zero
// key), over the text followed by 0xFF.
struct IdCase {
  const char* id;
  const char* digest;
};

class MachineId : public ::testing::TestWithParam<IdCase> {};

TEST_P(MachineId, MatchesTheReferenceDigest) { EXPECT_EQ(machine_id_of(GetParam().id), GetParam().digest); }

INSTANTIATE_TEST_SUITE_P(Oracle, MachineId,
                         ::testing::Values(IdCase{"", "30406ea523c53def"}, IdCase{"a", "719b50b9a4f0e9f3"},
                                           IdCase{"abcdefg", "2295ef44bd078ae9"},
                                           IdCase{"abcdefgh", "5cd7657fa7f96c16"},
                                           IdCase{"4c4c4544-0042-3510-8052-b4c04f4e4d32", "34405171ea25702f"}));

class RiskFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path();
    fs::create_directories(root / "etc");
    fs::create_directories(root / "sys/class/dmi/id");
    home = root / "home/.quorvik";
  }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
  }
  RiskSources sources(std::int64_t now) {
    RiskSources s;
    s.root = root;
    s.app_home = home;
    s.now_seconds = [now] { return now; };
    return s;
  }
  qv::testing::TempDir tmp{"qv-risk"};
  fs::path root, home;
};

TEST_F(RiskFixture, ProfileFromTheFixtureRoot) {
  write("etc/machine-id", "4c4c4544-0042-3510-8052-b4c04f4e4d32\n");
  write("etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n");
  write("sys/class/dmi/id/product_name", "Standard PC (Q35 + ICH9, 2009)\n");
  write("sys/class/dmi/id/sys_vendor", "QEMU\n");
  auto p = compute_native_risk_profile(sources(1700000000));
  EXPECT_EQ(qv::core::to_json(risk_profile_record(p)),
            R"({"machine_id":"34405171ea25702f","platform":"linux","os_version":"12","is_vm":true,)"
            R"("install_ts":1700000000,"app_version":"1.5.1"})");
  std::ifstream stamp(home / ".install_ts");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(stamp)), std::istreambuf_iterator<char>()), "1700000000");
  // A second run keeps the first install time.
  EXPECT_EQ(compute_native_risk_profile(sources(1800000000)).install_ts, 1700000000);
}

TEST_F(RiskFixture, NothingReadableLeavesEmptyValues) {
  auto s = sources(42);
  s.app_home.reset();
  auto p = compute_native_risk_profile(s);
  EXPECT_EQ(p.machine_id, "");
  EXPECT_EQ(p.os_version, "");
  EXPECT_FALSE(p.is_vm);
  EXPECT_EQ(p.install_ts, 42);
}

TEST_F(RiskFixture, PhysicalModelIsNoVirtualMachine) {
  write("sys/class/dmi/id/product_name", "ThinkPad X1 Carbon\n");
  write("sys/class/dmi/id/sys_vendor", "LENOVO\n");
  EXPECT_FALSE(compute_native_risk_profile(sources(1)).is_vm);
  write("sys/class/dmi/id/product_name", "VMware7,1\n");
  EXPECT_TRUE(compute_native_risk_profile(sources(1)).is_vm);
}

struct StampCase {
  const char* content;
  std::int64_t expected;
  bool rewritten;
};

class InstallStamp : public RiskFixture, public ::testing::WithParamInterface<StampCase> {};

TEST_P(InstallStamp, KeptOrRewritten) {
  write("home/.quorvik/.install_ts", GetParam().content);
  EXPECT_EQ(compute_native_risk_profile(sources(500)).install_ts, GetParam().expected);
  std::ifstream in(home / ".install_ts");
  std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(now, GetParam().rewritten ? "500" : GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallStamp,
                         ::testing::Values(StampCase{" 1234 \n", 1234, false}, StampCase{"+77", 77, false},
                                           StampCase{"0", 500, true}, StampCase{"-5", 500, true},
                                           StampCase{"abc", 500, true}, StampCase{"", 500, true}));

}  // namespace
}  // namespace qv::model
