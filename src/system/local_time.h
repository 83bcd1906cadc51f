// Calendar time as the local time of this machine, and how far that is from UTC.
#pragma once

#include <ctime>

namespace quillet {

// Sets `*local` to `when` in local time (tm_wday and tm_yday included) and `*utcOffsetSeconds` to
// local time minus UTC at that moment (east positive). On POSIX systems the zone is the C
// library's (TZ counts); on Windows it is the system's time zone setting, whatever TZ holds, since
// the C runtime there misreads zone names and Windows users set their zone in the system. Returns
// false, leaving both unspecified, when `when` cannot be represented.
bool localTimeOf(std::time_t when, std::tm* local, long* utcOffsetSeconds);

}  // namespace quillet
