#include "system/local_time.h"

#include <gtest/gtest.h>
#include <time.h>

#include "system/environment.h"

namespace quillet {
namespace {

// The C runtime misreads zone names in TZ; local time comes from the system's setting alone.
TEST(WindowsLocalTime, TzDoesNotCount) {
  std::optional<std::string> saved = environmentValue("TZ");
  std::tm before{};
  long beforeOffset = 0;
  ASSERT_TRUE(localTimeOf(1700000000, &before, &beforeOffset));
  for (const char* zone : {"America/St_Johns", "XYZ+5", "Asia/Kolkata"}) {
    ASSERT_TRUE(setEnvironmentValue("TZ", std::string(zone)));
    _tzset();
    std::tm after{};
    long afterOffset = 0;
    ASSERT_TRUE(localTimeOf(1700000000, &after, &afterOffset));
    EXPECT_EQ(afterOffset, beforeOffset) << zone;
    EXPECT_EQ(after.tm_hour, before.tm_hour) << zone;
    EXPECT_EQ(after.tm_mday, before.tm_mday) << zone;
  }
  setEnvironmentValue("TZ", saved);
  _tzset();
}

}  // namespace
}  // namespace quillet
