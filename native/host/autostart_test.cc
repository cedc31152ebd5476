#include "host/autostart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "testing/temp_home.h"

namespace qv::host {
namespace {

TEST(Autostart, WritesAnEntryThatStartsWithTheAutostartFlag) {
  qv::testing::TempHome home("qv-autostart");
  EXPECT_FALSE(autostart_enabled());
  ASSERT_TRUE(enable_autostart("/home/u/My Apps/quorvik"));
  EXPECT_TRUE(autostart_enabled());
  std::ifstream in(home / ".config/autostart/com.tarvell.quorvik.desktop");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Exec=\"/home/u/My Apps/quorvik\" --autostart\n"), std::string::npos) << text;
  ASSERT_TRUE(disable_autostart());
  EXPECT_FALSE(autostart_enabled());
}

}  // namespace
}  // namespace qv::host
