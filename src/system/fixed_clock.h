// A Clock that always reads the same moment, for tests and tools that need repeatable dates.
#pragma once

#include <ctime>

#include "system/clock.h"

namespace quillet {

class FixedClock final : public Clock {
 public:
  // The default reading is 2024-03-05 14:07:09 UTC.
  explicit FixedClock(std::time_t reading = 1709647629) : reading_(reading) {}
  std::time_t now() override {
    ++readings;
    return reading_;
  }
  int readings = 0;  // how often the clock was read

 private:
  std::time_t reading_;
};

// The calendar time of a local date and time, in whatever time zone the process has.
inline std::time_t localCalendarTime(int year, int month, int day, int hour, int minute,
                                     int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  return std::mktime(&parts);
}

}  // namespace quillet
