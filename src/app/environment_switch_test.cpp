#include "app/environment_switch.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(EnvironmentSwitchTest, OnlyTheExactWordSwitchesOnAndAnythingElseSaysSo) {
  std::string warning;
  EXPECT_TRUE(quietMissingFilesFor("missing-files", &warning));
  EXPECT_FALSE(quietMissingFilesFor(nullptr, &warning));
  EXPECT_FALSE(quietMissingFilesFor("", &warning));
  EXPECT_EQ(warning, "");
  EXPECT_FALSE(quietMissingFilesFor("all", &warning));
  EXPECT_EQ(warning,
            "Warning: QUILLET_QUIET=all is not known (only missing-files is); no warning is "
            "silenced");
}

}  // namespace
}  // namespace quillet
