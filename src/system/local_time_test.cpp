#include "system/local_time.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
long long daysFromCivil(long long year, unsigned month, unsigned day) {
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

// Whatever the machine's zone, the local fields less the offset are the moment itself, and the
// weekday and day of the year agree with the date.
TEST(LocalTime, FieldsLessTheOffsetAreTheMoment) {
  for (std::time_t when : {std::time_t{0}, std::time_t{951782400}, std::time_t{1700000000},
                           std::time_t{1719835200}, std::time_t{1735689599}, std::time(nullptr)}) {
    std::tm local{};
    long offset = 0;
    ASSERT_TRUE(localTimeOf(when, &local, &offset)) << when;
    long long days = daysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                   static_cast<unsigned>(local.tm_mday));
    long long seconds = days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    EXPECT_EQ(seconds - offset, static_cast<long long>(when)) << when;
    EXPECT_EQ(local.tm_wday, static_cast<int>(((days % 7) + 11) % 7)) << when;  // 1970-01-01: Thu
    long long newYear = daysFromCivil(local.tm_year + 1900, 1, 1);
    EXPECT_EQ(local.tm_yday, static_cast<int>(days - newYear)) << when;
    EXPECT_LE(offset < 0 ? -offset : offset, 14 * 3600) << when;
  }
}

}  // namespace
}  // namespace quillet
