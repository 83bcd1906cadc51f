#include "report/report_time.h"

#include <gtest/gtest.h>

#include "system/fixed_clock.h"

namespace quillet {
namespace {

struct TimeCase {
  std::time_t reading;
  std::string fileName;
  std::string timeStamp;
};

void PrintTo(const TimeCase& c, std::ostream* os) {
  *os << c.timeStamp;
}

class ReportTimeTest : public testing::TestWithParam<TimeCase> {};

TEST_P(ReportTimeTest, NamesTheMonthsFileAndStampsTheTime) {
  ReportTime time = makeReportTime(GetParam().reading);
  EXPECT_EQ(time.logFileName, GetParam().fileName);
  EXPECT_EQ(time.timeStamp, GetParam().timeStamp);
}

INSTANTIATE_TEST_SUITE_P(Readings, ReportTimeTest,
                         testing::Values(TimeCase{localCalendarTime(2024, 3, 5, 14, 7, 9),
                                                  "quillet_2024-3.txt", "2024-03-05 14:07:09"},
                                         TimeCase{localCalendarTime(2025, 1, 1, 0, 0, 0),
                                                  "quillet_2025-1.txt", "2025-01-01 00:00:00"},
                                         TimeCase{localCalendarTime(2024, 10, 9, 8, 5, 3),
                                                  "quillet_2024-10.txt", "2024-10-09 08:05:03"},
                                         TimeCase{localCalendarTime(2024, 12, 31, 23, 59, 59),
                                                  "quillet_2024-12.txt", "2024-12-31 23:59:59"}));

}  // namespace
}  // namespace quillet
