#include "system/environment.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(Environment, ValuesComeAndGoAsUtf8) {
  const char* name = "QUILLET_ENVIRONMENT_TEST";
  for (const char* value : {"plain", "J\xC3\xB6rg \xE2\x82\xAC \xE6\x97\xA5 \xF0\x9F\x93\x8E"}) {
    ASSERT_TRUE(setEnvironmentValue(name, std::string(value)));
    EXPECT_EQ(environmentValue(name), std::optional<std::string>(value));
  }
  ASSERT_TRUE(setEnvironmentValue(name, std::nullopt));
  EXPECT_EQ(environmentValue(name), std::nullopt);
}

}  // namespace
}  // namespace quillet
