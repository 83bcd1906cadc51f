#include "system/clock.h"

namespace quillet {
namespace {

class SystemClock final : public Clock {
 public:
  std::time_t now() override { return std::time(nullptr); }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace quillet
