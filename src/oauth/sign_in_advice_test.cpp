#include "oauth/sign_in_advice.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(SignInAdvice, SmtpRepliesByCodeEnhancedStatusAndHowTheSendSignedIn) {
  using K = SignInKind;
  EXPECT_TRUE(
      adviceForSmtpReply(535, "5.7.139", K::password).starts_with("SMTP AUTH is turned off"));
  EXPECT_TRUE(adviceForSmtpReply(535, "5.7.139", K::token).starts_with("SMTP AUTH is turned off"));
  EXPECT_TRUE(adviceForSmtpReply(550, "5.7.30", K::password).find("quillet -oauth-login") !=
              std::string::npos);
  // The same reply means a refused password or a refused token.
  EXPECT_TRUE(adviceForSmtpReply(535, "5.7.3", K::password)
                  .starts_with("this server refused the password"));
  EXPECT_TRUE(
      adviceForSmtpReply(535, "5.7.3", K::token).starts_with("the server refused the token"));
  EXPECT_TRUE(
      adviceForSmtpReply(535, "5.7.8", K::token).starts_with("the server refused the token"));
  EXPECT_TRUE(adviceForSmtpReply(534, "5.7.9", K::password).starts_with("Gmail takes no account"));
  EXPECT_TRUE(
      adviceForSmtpReply(421, "4.7.66", K::password).starts_with("the server takes only TLS 1.2"));
  EXPECT_EQ(adviceForSmtpReply(550, "5.7.60", K::token),
            adviceForSmtpReply(554, "5.2.252", K::token));
  EXPECT_NE(adviceForSmtpReply(550, "5.7.60", K::token), "");
  // The code and the enhanced status must both match.
  EXPECT_EQ(adviceForSmtpReply(550, "5.7.139", K::password), "");
  EXPECT_EQ(adviceForSmtpReply(550, "5.1.1", K::password), "");
  EXPECT_EQ(adviceForSmtpReply(535, "", K::password), "");
}

TEST(SignInAdvice, ProviderRefusalsPreferTheAadstsNumber) {
  ProviderError error;
  error.error = "invalid_grant";
  std::string general = adviceForProviderError(error);
  EXPECT_TRUE(general.starts_with("the stored sign-in is no longer valid"));
  for (long long code : {700082LL, 50194LL, 50076LL, 65001LL, 7000215LL, 7000222LL}) {
    error.codes = {code};
    EXPECT_NE(adviceForProviderError(error), "") << code;
    EXPECT_NE(adviceForProviderError(error), general) << code;
  }
  error.codes = {700082};
  EXPECT_TRUE(
      adviceForProviderError(error).starts_with("the stored sign-in expired after 90 days"));
  error.codes = {12345};
  EXPECT_TRUE(adviceForProviderError(error).starts_with("the stored sign-in is no longer valid"));
  ProviderError other;
  other.error = "server_error";
  EXPECT_EQ(adviceForProviderError(other), "");
}

TEST(SignInAdvice, FollowsTheReason) {
  EXPECT_EQ(withAdvice("login failed: 535", "do this"), "login failed: 535 - do this");
  EXPECT_EQ(withAdvice("login failed: 535", ""), "login failed: 535");
}

}  // namespace
}  // namespace quillet
