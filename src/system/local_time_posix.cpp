#include "system/local_time.h"

namespace quillet {

bool localTimeOf(std::time_t when, std::tm* local, long* utcOffsetSeconds) {
  if (::localtime_r(&when, local) == nullptr)
    return false;
  *utcOffsetSeconds = local->tm_gmtoff;
  return true;
}

}  // namespace quillet
