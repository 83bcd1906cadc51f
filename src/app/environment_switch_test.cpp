#include "app/environment_switch.h"

#include <gtest/gtest.h>

#include "app/exit_status.h"

namespace quillet {
namespace {

struct SwitchCase {
  bool (*read)(const char*, std::string*);
  const char* word;
  const char* misspelt;
  std::string warning;  // for the misspelt value
};

TEST(EnvironmentSwitchTest, OnlyTheExactWordSwitchesOnAndAnythingElseSaysSo) {
  for (const SwitchCase& c :
       {SwitchCase{detailedExitStatusFor, "detailed", "Detailed",
                   "Warning: QUILLET_EXIT_STATUS=Detailed is not known (only detailed is); the "
                   "exit statuses stay the default ones"},
        SwitchCase{quietMissingFilesFor, "missing-files", "all",
                   "Warning: QUILLET_QUIET=all is not known (only missing-files is); no warning "
                   "is silenced"}}) {
    std::string warning;
    EXPECT_TRUE(c.read(c.word, &warning));
    EXPECT_FALSE(c.read(nullptr, &warning));
    EXPECT_FALSE(c.read("", &warning));
    EXPECT_EQ(warning, "");
    EXPECT_FALSE(c.read(c.misspelt, &warning));
    EXPECT_EQ(warning, c.warning);
  }
}

TEST(EnvironmentSwitchTest, AValueWithLineBreaksIsWarnedAboutInOneLine) {
  std::string warning;
  EXPECT_FALSE(detailedExitStatusFor("detailed\n", &warning));
  EXPECT_EQ(warning,
            "Warning: QUILLET_EXIT_STATUS=detailed  is not known (only detailed is); the exit "
            "statuses stay the default ones");
}

}  // namespace
}  // namespace quillet
