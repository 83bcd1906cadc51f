/*
 * Runs the time_t overload of formatMailDate through real zones, switching the process's TZ for
 * each case and putting it back afterwards.
 */
#include "mime/message_identity.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <tuple>

namespace quillet {
namespace {

// The C library's zone, chosen for a test through TZ; on POSIX systems the Date field follows it.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* old = ::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer getenv gave.
    if (old != nullptr)
      saved_ = old;
    // Kept apart from saved_ so that a TZ set to an empty string is not later removed as if unset.
    hadOld_ = old != nullptr;
    ::setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (hadOld_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool hadOld_ = false;
};

TEST(MailDate, LocalTimeWithNumericOffset) {
  // 1704067199 is the last second of 2023 in UTC, so Paris is already in 2024.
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

}  // namespace
}  // namespace quillet
