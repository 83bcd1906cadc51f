/*
 * Pins the advice by its effects: the tests pass in replies, error codes and numbers and mostly
 * compare the first words of the answer, so later wording can change without breaking them. Empty
 * results are checked as carefully as found ones, since advice meant for another server or failure
 * would mislead. The functions under test keep no state, so the order of the calls does not
 * matter.
 */
#include "oauth/sign_in_advice.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(SignInAdvice, SmtpRepliesByCodeEnhancedStatusAndHowTheSendSignedIn) {
  using K = SignInKind;
  const ProviderKind ms = ProviderKind::microsoft;
  const ProviderKind google = ProviderKind::google;
  EXPECT_TRUE(
      adviceForSmtpReply(535, "5.7.139", K::password, ms).starts_with("SMTP AUTH is turned off"));
  // The row for this reply is marked When::any, so a token gets the same text as a password.
  EXPECT_TRUE(
      adviceForSmtpReply(535, "5.7.139", K::token, ms).starts_with("SMTP AUTH is turned off"));
  EXPECT_TRUE(adviceForSmtpReply(550, "5.7.30", K::password, ms).find("quillet -oauth-login") !=
              std::string::npos);
  // The same reply means a refused password or a refused token.
  EXPECT_TRUE(adviceForSmtpReply(535, "5.7.3", K::password, ms)
                  .starts_with("this server refused the password"));
  EXPECT_TRUE(
      adviceForSmtpReply(535, "5.7.3", K::token, ms).starts_with("the server refused the token"));
  EXPECT_TRUE(adviceForSmtpReply(535, "5.7.8", K::token, google)
                  .starts_with("the server refused the token"));
  EXPECT_TRUE(
      adviceForSmtpReply(534, "5.7.9", K::password, google).starts_with("Gmail takes no account"));
  EXPECT_TRUE(adviceForSmtpReply(421, "4.7.66", K::password, ms)
                  .starts_with("the server takes only TLS 1.2"));
  // Two rows with different keys carry the same text. The inequality below is needed as well,
  // because two empty results would also be equal.
  EXPECT_EQ(adviceForSmtpReply(550, "5.7.60", K::token, ms),
            adviceForSmtpReply(554, "5.2.252", K::token, ms));
  EXPECT_NE(adviceForSmtpReply(550, "5.7.60", K::token, ms), "");
  // The code and the enhanced status must both match.
  EXPECT_EQ(adviceForSmtpReply(550, "5.7.139", K::password, ms), "");
  EXPECT_EQ(adviceForSmtpReply(550, "5.1.1", K::password, ms), "");
  EXPECT_EQ(adviceForSmtpReply(535, "", K::password, ms), "");
}

TEST(SignInAdvice, SmtpAdviceNamesAProviderOnlyForItsOwnServers) {
  // 535 5.7.8 is any server's "credentials invalid" (RFC 4954); only Gmail's means app passwords.
  for (ProviderKind other : {ProviderKind::other, ProviderKind::microsoft})
    EXPECT_EQ(adviceForSmtpReply(535, "5.7.8", SignInKind::password, other), "");
  // Google belongs in this list because these two replies have rows for Microsoft only; being a
  // known provider must not be enough to get them.
  for (ProviderKind other : {ProviderKind::other, ProviderKind::google}) {
    EXPECT_EQ(adviceForSmtpReply(535, "5.7.139", SignInKind::password, other), "");
    EXPECT_EQ(adviceForSmtpReply(535, "5.7.3", SignInKind::token, other), "");
  }
}

TEST(SignInAdvice, ProviderFailuresAndUnreachableProviders) {
  ProviderError declined;
  declined.error = "authorization_declined";  // Microsoft's device code refusal
  ProviderError denied;
  denied.error = "access_denied";
  EXPECT_EQ(adviceForProviderError(declined), adviceForProviderError(denied));
  EXPECT_NE(adviceForProviderError(declined), "");
  for (const char* failing : {"server_error", "temporarily_unavailable"}) {
    ProviderError error;
    error.error = failing;
    EXPECT_TRUE(adviceForProviderError(error).ends_with("try again later")) << failing;
  }

  // One object serves all the kinds, as the kind is the only part of a failure that
  // adviceForHttpFailure reads.
  HttpFailure failure;
  for (auto kind : {HttpFailure::Kind::unknownHost, HttpFailure::Kind::unreachable}) {
    failure.kind = kind;
    EXPECT_NE(adviceForHttpFailure(failure).find("proxy settings"), std::string::npos);
  }
  for (auto kind :
       {HttpFailure::Kind::untrusted, HttpFailure::Kind::tooLarge, HttpFailure::Kind::lostAnswer}) {
    failure.kind = kind;
    EXPECT_EQ(adviceForHttpFailure(failure), "");
  }
}

TEST(SignInAdvice, ProviderRefusalsPreferTheAadstsNumber) {
  ProviderError error;
  error.error = "invalid_grant";
  // No number is set yet, so this is the answer by error code, which the numbers below have to
  // override.
  std::string general = adviceForProviderError(error);
  EXPECT_TRUE(general.starts_with("the stored sign-in is no longer valid"));
  for (long long code : {700082LL, 50194LL, 50076LL, 65001LL, 7000215LL, 7000222LL}) {
    // The error code stays invalid_grant, so an answer that differs from the general one shows
    // that the number's own row was chosen and not the fallback.
    error.codes = {code};
    EXPECT_NE(adviceForProviderError(error), "") << code;
    EXPECT_NE(adviceForProviderError(error), general) << code;
  }
  error.codes = {700082};
  EXPECT_TRUE(
      adviceForProviderError(error).starts_with("the stored sign-in expired after 90 days"));
  // A number without a row must not hide the advice for the error code.
  error.codes = {12345};
  EXPECT_TRUE(adviceForProviderError(error).starts_with("the stored sign-in is no longer valid"));
  // With neither a number nor an error code that has a row, both searches run to their end and the
  // result is empty.
  ProviderError other;
  other.error = "invalid_request";
  EXPECT_EQ(adviceForProviderError(other), "");
}

TEST(SignInAdvice, FollowsTheReason) {
  EXPECT_EQ(withAdvice("login failed: 535", "do this"), "login failed: 535 - do this");
  EXPECT_EQ(withAdvice("login failed: 535", ""), "login failed: 535");
}

}  // namespace
}  // namespace quillet
