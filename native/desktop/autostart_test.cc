#include "desktop/autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "testing/temp_home.h"

namespace qv::desktop {
namespace {

TEST(Autostart, WritesAnEntryThatStartsWithTheAutostartFlag) {
  qv::testing::TempHome home("qv-autostart");
  XdgAutostart autostart("/home/u/My Apps/quorvik");
  EXPECT_FALSE(autostart.enabled());
  ASSERT_TRUE(autostart.set(true));
  EXPECT_TRUE(autostart.enabled());
  std::ifstream in(home / ".config/autostart/com.tarvell.quorvik.desktop");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Exec=\"/home/u/My Apps/quorvik\" --autostart\n"), std::string::npos) << text;
  ASSERT_TRUE(autostart.set(false));
  EXPECT_FALSE(autostart.enabled());
  EXPECT_TRUE(autostart.set(false)) << "turning off what is off is no failure";
}

}  // namespace
}  // namespace qv::desktop
