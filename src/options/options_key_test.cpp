/*
 * Checks which settings fall back to the default key, and that this default is a printable ASCII
 * character other than the space.
 */
#include "options/options_key.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(OptionsKeyTest, SettingReplacesTheDefaultOnlyWhenNotEmpty) {
  EXPECT_EQ(optionsKeyFrom(nullptr), std::string(1, kDefaultOptionsKey));
  EXPECT_EQ(optionsKeyFrom(""), std::string(1, kDefaultOptionsKey));
  EXPECT_EQ(optionsKeyFrom("site key"), "site key");
  EXPECT_GE(kDefaultOptionsKey, 0x21);
  EXPECT_LE(kDefaultOptionsKey, 0x7e);
}

}  // namespace
}  // namespace quillet
