#include "platform/libsecret_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "core/platform_info.h"
#include "platform/glib_handles.h"
#include "testing/cmd_host_client.h"
#include "testing/scoped_env.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using qv::testing::KeyringSession;
using qv::testing::ScopedEnv;
using qv::testing::TempDir;

// True when any regular file under `root` contains `needle`.
bool any_file_contains(const fs::path& root, const std::string& needle) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(needle) != std::string::npos) return true;
  }
  return false;
}

// One keyring for the whole suite: libsecret keeps one connection to the
// session bus per process.
class LibsecretStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempDir("qv-keyring");
    session_ = new KeyringSession(home_->path());
    address_ = new ScopedEnv("DBUS_SESSION_BUS_ADDRESS", session_->address());
    // The keyring registers on the bus shortly after it starts.
    LibsecretStore store;
    for (int i = 0; i < 200 && session_->started(); ++i) {
      if (store.get("readiness-probe")) {
        ready_ = true;
        break;
      }
      reset_secret_service_connection();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  static void TearDownTestSuite() {
    reset_secret_service_connection();
    delete address_;
    delete session_;
    delete home_;
  }
  void SetUp() override { ASSERT_TRUE(ready_) << "gnome-keyring-daemon did not come up on a private bus"; }

  static inline TempDir* home_ = nullptr;
  static inline KeyringSession* session_ = nullptr;
  static inline ScopedEnv* address_ = nullptr;
  static inline bool ready_ = false;
  LibsecretStore store_;
};

TEST_F(LibsecretStoreTest, RoundTripsAndTreatsMissingEntriesAsAbsent) {
  auto missing = store_.get("never-set");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(store_.remove("never-set"));

  const std::string value = "cl\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x94\x91";
  ASSERT_TRUE(store_.set("anthropic.apiKey", value));
  auto got = store_.get("anthropic.apiKey");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->value_or("<none>"), value);

  ASSERT_TRUE(store_.set("anthropic.apiKey", "replaced"));
  EXPECT_EQ(store_.get("anthropic.apiKey")->value_or("<none>"), "replaced");
  EXPECT_FALSE(store_.get("Anthropic.apiKey")->has_value()) << "keys are compared exactly";

  ASSERT_TRUE(store_.remove("anthropic.apiKey"));
  EXPECT_FALSE(store_.get("anthropic.apiKey")->has_value());
}

TEST_F(LibsecretStoreTest, EntriesAreFiledUnderTheServiceAndTheKeyAsAccount) {
  ASSERT_TRUE(store_.set("schema.check", "filed"));
  // A lookup by the attributes alone, as a later version would make it.
  GErrorSlot error;
  GCharPtr found(secret_password_lookup_sync(quorvik_secret_schema(), nullptr, error.out(), "service",
                                             "com.tarvell.quorvik", "account", "schema.check", nullptr));
  ASSERT_EQ(error.get(), nullptr) << error.get()->message;
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found.get(), "filed");
  GCharPtr other(secret_password_lookup_sync(quorvik_secret_schema(), nullptr, error.out(), "service", "other.app",
                                             "account", "schema.check", nullptr));
  EXPECT_EQ(other, nullptr);
  EXPECT_TRUE(store_.remove("schema.check"));
}

TEST_F(LibsecretStoreTest, NoSecretReachesAnyFileInClear) {
  const std::string value = "sk-plaintext-canary-5f1d0c9e";
  ASSERT_TRUE(store_.set("canary", value));
  EXPECT_TRUE(fs::exists(home_->path() / ".local/share/keyrings")) << "the keyring keeps no files";
  EXPECT_FALSE(any_file_contains(home_->path(), value));
  EXPECT_TRUE(store_.remove("canary"));
}

TEST(LibsecretStoreWithoutBus, FailsWithTheEntryErrorAndStartsNothing) {
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  LibsecretStore store;
  const std::string expected = "keyring entry error: no D-Bus session bus is available";
  auto set = store.set("k", "v");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), expected);
  auto get = store.get("k");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error(), expected);
  auto removed = store.remove("k");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), expected);
}

// Through the test host: the app's real secret commands on a real keyring.
// Until the app registers them the host answers "not built".
bool secret_commands_registered(qv::testing::CmdHost& host) {
  const std::string error = host.error_of(host.call("secret_get", R"({"key":"gateway-key.probe"})"));
  return error.find("does not provide the command yet") == std::string::npos;
}

TEST(SecretCommandsHost, RoundTripThroughTheSecretServiceAndRefuseGatewayKeys) {
  TempDir keyring_home("qv-keyring");
  KeyringSession session(keyring_home.path());
  ASSERT_TRUE(session.started());
  qv::testing::CmdHost host({}, {{"DBUS_SESSION_BUS_ADDRESS", session.address()}});
  if (!secret_commands_registered(host)) GTEST_SKIP() << "the secret commands are not registered in this build yet";
  const std::string value = "sk-host-canary-\xC3\xA9-77ab";

  // The keyring may still be registering; the first successful set decides.
  std::string last_error;
  bool stored = false;
  for (int i = 0; i < 100 && !stored; ++i) {
    auto a = host.answer(host.call("secret_set", R"({"key":"openai.apiKey","value":")" + value + R"("})"));
    stored = a.at("ok").as_bool();
    if (!stored) {
      last_error = std::string(a.at("error").as_string());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_TRUE(stored) << last_error;
  auto got = host.answer(host.call("secret_get", R"({"key":"openai.apiKey"})"));
  EXPECT_EQ(got.at("result"), core::json::value(value));
  EXPECT_EQ(host.error_of(host.call("secret_get", R"({"key":"gateway-key.main"})")),
            "INVALID_ARGUMENT: reserved secret key: gateway-key.main");
  EXPECT_FALSE(any_file_contains(host.home(), "sk-host-canary-"));
  EXPECT_FALSE(any_file_contains(keyring_home.path(), "sk-host-canary-"));
  EXPECT_TRUE(host.answer(host.call("secret_delete", R"({"key":"openai.apiKey"})")).at("result").is_null());
  EXPECT_TRUE(host.answer(host.call("secret_get", R"({"key":"openai.apiKey"})")).at("result").is_null());
}

TEST(SecretCommandsHost, AnUnreachableBusFailsWithoutAPlaintextFallback) {
  qv::testing::CmdHost host({}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qv-bus"}});
  if (!secret_commands_registered(host)) GTEST_SKIP() << "the secret commands are not registered in this build yet";
  const std::string error =
      host.error_of(host.call("secret_set", R"({"key":"openai.apiKey","value":"sk-unreachable-canary"})"));
  EXPECT_TRUE(error.starts_with("keyring entry error: ")) << error;
  EXPECT_FALSE(any_file_contains(host.home(), "sk-unreachable-canary"));
}

}  // namespace
}  // namespace qv::platform
