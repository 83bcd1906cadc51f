/*
 * Checks how the session timeouts follow QUILLET_TEST_TIMEOUT_MS when it is unset, usable, or text
 * that must be ignored.
 */
#include "smtp/smtp_session.h"

#include <gtest/gtest.h>

#include "system/environment.h"

namespace quillet {
namespace {

TEST(SmtpTimeouts, TenMinutesForTheReplyToTheDataUnlessATestSaysOtherwise) {
  using std::chrono::milliseconds;
  // A value inherited from the shell that runs the tests would replace the defaults checked next.
  setEnvironmentValue("QUILLET_TEST_TIMEOUT_MS", std::nullopt);
  SmtpTimeouts defaults = SmtpTimeouts::fromEnvironment();
  EXPECT_EQ(defaults.dataReply, std::chrono::minutes(10));
  EXPECT_EQ(defaults.connect, milliseconds(30000));
  EXPECT_EQ(defaults.reply, milliseconds(30000));

  setEnvironmentValue("QUILLET_TEST_TIMEOUT_MS", "1500");
  SmtpTimeouts forTests = SmtpTimeouts::fromEnvironment();
  for (milliseconds timeout :
       {forTests.connect, forTests.reply, forTests.dataReply, forTests.stalledUpload}) {
    EXPECT_EQ(timeout, milliseconds(1500));
  }
  // Zero fails the check for a positive value, "15x" and "-1" hold a non-digit, and eleven digits
  // exceed the limit of nine.
  for (const char* ignored : {"", "0", "15x", "-1", "99999999999"}) {
    setEnvironmentValue("QUILLET_TEST_TIMEOUT_MS", std::string(ignored));
    EXPECT_EQ(SmtpTimeouts::fromEnvironment().dataReply, std::chrono::minutes(10)) << ignored;
  }
  setEnvironmentValue("QUILLET_TEST_TIMEOUT_MS", std::nullopt);
}

}  // namespace
}  // namespace quillet
