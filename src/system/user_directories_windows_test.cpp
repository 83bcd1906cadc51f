#include "system/user_directories.h"

#include <gtest/gtest.h>

#include "system/environment.h"
#include "system/file_system.h"

namespace quillet {
namespace {

// The roaming application data folder, where %APPDATA% points on every Windows system.
TEST(WindowsUserDirectories, ConfigurationGoesToTheRoamingApplicationData) {
  std::string folder = userConfigDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(isAbsolutePath(folder)) << folder;
  EXPECT_NE(folder.back(), '\\');
  std::optional<std::string> appData = environmentValue("APPDATA");
  if (appData) {
    EXPECT_EQ(folder, *appData);
  }
}

}  // namespace
}  // namespace quillet
