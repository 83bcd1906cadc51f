#include "system/local_time.h"

#include <windows.h>

namespace quillet {
namespace {

constexpr long long kTicksPerSecond = 10000000;              // FILETIME counts 100 ns
constexpr long long kUnixEpochTicks = 116444736000000000LL;  // 1970-01-01 after 1601-01-01

long long ticksOf(const FILETIME& time) {
  return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime);
}

int dayOfYear(const SYSTEMTIME& date) {
  static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int year = date.wYear;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kBefore[date.wMonth - 1] + date.wDay - 1 + (leap && date.wMonth > 2 ? 1 : 0);
}

}  // namespace

bool localTimeOf(std::time_t when, std::tm* local, long* utcOffsetSeconds) {
  // The system's zone and its rules for the year in question (daylight saving as it was then), not
  // the C runtime's reading of TZ.
  if (when < -kUnixEpochTicks / kTicksPerSecond || when > 910692730085LL)
    return false;
  long long utcTicks = static_cast<long long>(when) * kTicksPerSecond + kUnixEpochTicks;
  FILETIME utcTime{static_cast<DWORD>(utcTicks & 0xFFFFFFFF), static_cast<DWORD>(utcTicks >> 32)};
  SYSTEMTIME utc;
  SYSTEMTIME shown;
  if (!FileTimeToSystemTime(&utcTime, &utc))
    return false;
  // The zone's rules for that year (GetTimeZoneInformationForYear reads the dynamic daylight
  // saving rules); SystemTimeToTzSpecificLocalTimeEx would do the same but is missing from wine.
  TIME_ZONE_INFORMATION zone{};
  bool converted = GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone) &&
                   SystemTimeToTzSpecificLocalTime(&zone, &utc, &shown);
  if (!converted && !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &shown))
    return false;
  FILETIME localTime;
  if (!SystemTimeToFileTime(&shown, &localTime))
    return false;
  *utcOffsetSeconds = static_cast<long>((ticksOf(localTime) - utcTicks) / kTicksPerSecond);
  *local = std::tm{};
  local->tm_year = shown.wYear - 1900;
  local->tm_mon = shown.wMonth - 1;
  local->tm_mday = shown.wDay;
  local->tm_hour = shown.wHour;
  local->tm_min = shown.wMinute;
  local->tm_sec = shown.wSecond;
  local->tm_wday = shown.wDayOfWeek;
  local->tm_yday = dayOfYear(shown);
  local->tm_isdst = converted && *utcOffsetSeconds != -zone.Bias * 60L ? 1 : 0;
  return true;
}

}  // namespace quillet
