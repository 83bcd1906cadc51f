/*
 * Checks the formatting overload of formatMailDate with hand-made local times, so the results do
 * not depend on the machine's zone, and then the shape and distinctness of generated Message-IDs.
 */
#include "mime/message_identity.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>
#include <tuple>

namespace quillet {
namespace {

TEST(MailDate, NumericOffsetOfTheLocalTime) {
  // Takes calendar numbers and shifts them to tm's bases (2024 becomes 124, July 6). The weekday
  // must be given correctly, since the formatter prints tm_wday without deriving it from the date.
  auto local = [](int year, int month, int day, int hour, int minute, int second, int weekday) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_wday = weekday;
    return parts;
  };
  const std::tuple<std::tm, long, const char*> cases[] = {
      {local(1970, 1, 1, 0, 0, 0, 4), 0, "Thu, 01 Jan 1970 00:00:00 +0000"},
      {local(2024, 7, 1, 14, 0, 0, 1), 7200, "Mon, 01 Jul 2024 14:00:00 +0200"},
      {local(2023, 11, 14, 18, 43, 20, 2), -12600, "Tue, 14 Nov 2023 18:43:20 -0330"},
      {local(2023, 11, 15, 3, 43, 20, 3), 19800, "Wed, 15 Nov 2023 03:43:20 +0530"},
      {local(2024, 12, 31, 23, 59, 59, 2), -36000, "Tue, 31 Dec 2024 23:59:59 -1000"},
  };
  for (const auto& [parts, offset, expected] : cases)
    EXPECT_EQ(formatMailDate(parts, offset), expected);
}

TEST(MessageId, RandomAtTheSendersDomain) {
  std::set<std::string> seen;
  const std::regex form(R"(<[0-9A-Za-z]{32}@example\.org>)");
  for (int i = 0; i < 50; ++i) {
    std::string id;
    ASSERT_TRUE(makeMessageId("example.org", &id));
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a single repeated ID would leave fewer than 50.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace quillet
