/*
 * Checks the parsing with plain values, so no test depends on the environment of the process:
 * first accepted values, then refused ones with their exact warning.
 */
#include "outbox/outbox_settings.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(OutboxSettingsTest, TheFolderAndTheDaysFromTheirValues) {
  struct Case {
    std::optional<std::string> directory;
    std::optional<std::string> days;
    std::string expectedDirectory;
    int expectedDays;
  };
  for (const Case& c : {
           Case{std::nullopt, std::nullopt, "", 5},
           Case{"", "9", "", 9},  // an empty folder is no outbox
           Case{"/var/spool/quillet", std::nullopt, "/var/spool/quillet", 5},
           Case{"/o", "1", "/o", 1},
           Case{"/o", "3650", "/o", 3650},
       }) {
    // Fresh for each case, so an empty text afterwards proves that this case gave no warning.
    std::string warning;
    OutboxSettings settings = outboxSettingsFrom(c.directory, c.days, &warning);
    EXPECT_EQ(settings.directory, c.expectedDirectory);
    EXPECT_EQ(settings.days, c.expectedDays);
    EXPECT_EQ(warning, "");
  }
}

TEST(OutboxSettingsTest, DaysThatAreNoWholeNumberInRangeKeepFiveWithOneWarningLine) {
  // Covers both sides of the range, blanks before and after, a fraction, no digits at all and a
  // number too large for int.
  for (const char* value : {"0", "3651", "-1", "5 ", " 5", "2.5", "", "ten", "99999999999"}) {
    const std::string days = value;
    std::string warning;
    EXPECT_EQ(outboxSettingsFrom("/o", days, &warning).days, 5) << days;
    EXPECT_EQ(warning, "Warning: QUILLET_OUTBOX_DAYS=" + days +
                           " is not a number of days from 1 to 3650; the outbox keeps messages "
                           "for 5 days");
  }
  // A value set by a script may hold a line break: the warning stays one line.
  std::string warning;
  // Parsing stops at the carriage return, so the value is refused. The two line-end characters
  // become two spaces, and the warning's own makes three after the 7.
  EXPECT_EQ(outboxSettingsFrom("/o", "7\r\n", &warning).days, 5);
  EXPECT_EQ(warning,
            "Warning: QUILLET_OUTBOX_DAYS=7   is not a number of days from 1 to 3650; the outbox "
            "keeps messages for 5 days");
}

}  // namespace
}  // namespace quillet
