#include "report/report_time.h"

#include <locale.h>

#include <cstdio>

namespace quillet {

ReportTime makeReportTime(std::time_t reading) {
  std::tm local{};
  if (::localtime_r(&reading, &local) == nullptr) {
    local = std::tm{};
    local.tm_year = 70;
    local.tm_mday = 1;
  }

  ReportTime time;
  char name[64];
  std::snprintf(name, sizeof name, "quillet_%d-%d.txt", local.tm_year + 1900, local.tm_mon + 1);
  time.logFileName = name;

  char stamp[64];
  std::size_t length = 0;
  locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (c_locale != static_cast<locale_t>(0)) {
    length = ::strftime_l(stamp, sizeof stamp, "%Y-%m-%d %X", &local, c_locale);
    ::freelocale(c_locale);
  } else {
    length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %X", &local);
  }
  time.timeStamp.assign(stamp, length);
  return time;
}

}  // namespace quillet
