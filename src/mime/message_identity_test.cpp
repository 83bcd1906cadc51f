#include "mime/message_identity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

namespace quillet {
namespace {

class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    if (old != nullptr)
      saved_ = old;
    hadOld_ = old != nullptr;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (hadOld_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool hadOld_ = false;
};

TEST(MailDate, LocalTimeWithNumericOffset) {
  const std::tuple<const char*, std::time_t, const char*> cases[] = {
      {"UTC", 0, "Thu, 01 Jan 1970 00:00:00 +0000"},
      {"Europe/Paris", 1719835200, "Mon, 01 Jul 2024 14:00:00 +0200"},
      {"Europe/Paris", 1704067199, "Mon, 01 Jan 2024 00:59:59 +0100"},
      {"America/St_Johns", 1700000000, "Tue, 14 Nov 2023 18:43:20 -0330"},
      {"Asia/Kolkata", 1700000000, "Wed, 15 Nov 2023 03:43:20 +0530"},
  };
  for (const auto& [zone, when, expected] : cases) {
    TimeZone tz(zone);
    EXPECT_EQ(formatMailDate(when), expected) << zone;
  }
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
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace quillet
