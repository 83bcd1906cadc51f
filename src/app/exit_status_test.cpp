#include "app/exit_status.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(ExitStatusTest, EachFailureKindHasItsSysexitsStatus) {
  EXPECT_EQ(detailedFailureStatus(FailureKind::temporary), 75);
  EXPECT_EQ(detailedFailureStatus(FailureKind::refused), 69);
  EXPECT_EQ(detailedFailureStatus(FailureKind::signIn), 77);
  EXPECT_EQ(detailedFailureStatus(FailureKind::tlsPolicy), 78);
  EXPECT_EQ(detailedFailureStatus(FailureKind::unknownHost), 68);
  EXPECT_EQ(detailedFailureStatus(FailureKind::protocol), 76);
  EXPECT_EQ(detailedFailureStatus(FailureKind::badMessage), 65);
  EXPECT_EQ(detailedFailureStatus(FailureKind::cannotWrite), 73);
  EXPECT_EQ(detailedFailureStatus(FailureKind::local), 70);
  EXPECT_EQ(detailedFailureStatus(FailureKind::none), 1);
}

}  // namespace
}  // namespace quillet
