#include "host/autostart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace qv::host {
namespace {

TEST(Autostart, WritesAnEntryThatStartsWithTheAutostartFlag) {
  const auto home = std::filesystem::temp_directory_path() / ("qv-autostart-" + std::to_string(::getpid()));
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_FALSE(autostart_enabled());
  ASSERT_TRUE(enable_autostart("/home/u/My Apps/quorvik"));
  EXPECT_TRUE(autostart_enabled());
  std::ifstream in(home / ".config/autostart/com.tarvell.quorvik.desktop");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Exec=\"/home/u/My Apps/quorvik\" --autostart\n"), std::string::npos) << text;
  ASSERT_TRUE(disable_autostart());
  EXPECT_FALSE(autostart_enabled());
  setenv("HOME", saved.c_str(), 1);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace qv::host
