// The one clock reading of a run report: which month's log file the record goes to, and the time
// stamp on its closing line.
#pragma once

#include <ctime>
#include <string>

namespace quillet {

struct ReportTime {
  std::string logFileName;  // "quillet_<year>-<month>.txt", month 1 to 12 without a leading zero
  std::string timeStamp;    // "YYYY-MM-DD HH:MM:SS"
};

// Both texts from `reading`, in local time (system/local_time.h). The time stamp is formatted as
// "%Y-%m-%d %X" is in the "C" locale, whatever locale the process has set, so its form never
// changes with the machine's settings. A reading that local time cannot represent gives the
// texts of 1 January 1970, 00:00:00. Errors: none.
ReportTime makeReportTime(std::time_t reading);

}  // namespace quillet
