// The wall clock, behind an interface so that reports and message dates can be tested for any
// moment. Local-time conversion stays with the callers (system/local_time.h).
#pragma once

#include <ctime>

namespace quillet {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current calendar time.
  virtual std::time_t now() = 0;
};

// The system clock.
Clock& systemClock();

}  // namespace quillet
