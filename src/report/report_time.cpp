#include "report/report_time.h"

#include <cstdio>

#include "system/local_time.h"

namespace quillet {

ReportTime makeReportTime(std::time_t reading) {
  std::tm local{};
  long offset = 0;
  if (!localTimeOf(reading, &local, &offset)) {
    local = std::tm{};
    local.tm_year = 70;
    local.tm_mday = 1;
  }

  ReportTime time;
  char name[64];
  std::snprintf(name, sizeof name, "quillet_%d-%d.txt", local.tm_year + 1900, local.tm_mon + 1);
  time.logFileName = name;

  // "%Y-%m-%d %X" as the "C" locale writes it, whatever locale the process has.
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  time.timeStamp = stamp;
  return time;
}

}  // namespace quillet
