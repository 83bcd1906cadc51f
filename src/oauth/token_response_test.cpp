/*
 * Feeds hand-written provider answers to the two readers and checks the kind, the message and the
 * numbers that come out; no network is involved. A table of cases drives readTokenResponse through
 * its grant, refusal and malformed exits, and plain tests cover lifetimes, the choice of the
 * AADSTS number and the device code answer. Messages are compared in full, so a change of wording
 * in the reader has to be made here too.
 */
#include "oauth/token_response.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

using Kind = TokenResponse::Kind;

// One answer and what must become of it. Which field of the result `detail` is compared with
// depends on `kind`.
struct ResponseCase {
  const char* name;
  long status;
  std::string body;
  Kind kind;
  std::string detail;  // the access token, the error description or the problem

  // GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, so a
  // failure shows the case's name and not the bytes of the struct.
  friend void PrintTo(const ResponseCase& c, std::ostream* out) { *out << c.name; }
};

// Empty: it just ties the suite's name to the parameter type for TEST_P and the instantiation.
class ReadTokenResponse : public testing::TestWithParam<ResponseCase> {};

TEST_P(ReadTokenResponse, GrantsRefusesOrCallsItMalformed) {
  const ResponseCase& c = GetParam();
  TokenResponse response = readTokenResponse({c.status, c.body});
  // An ASSERT, since with another kind the field compared below would be one that the reader did
  // not fill. The problem text is printed to show why a grant was turned down.
  ASSERT_EQ(response.kind, c.kind) << response.problem;
  switch (c.kind) {
    case Kind::granted:
      EXPECT_EQ(response.grant.accessToken, c.detail);
      break;
    case Kind::refused:
      EXPECT_EQ(response.error.describe(), c.detail);
      break;
    case Kind::malformed:
      EXPECT_EQ(response.problem, c.detail);
      break;
  }
}

// In the raw string literals \r\n stays as a JSON escape, which the parser turns into a real CR
// and LF; that is how the token with a line break reaches the character check. The refusal with
// the tab is an ordinary literal, so its backslash is doubled to the same end, and the decoded tab
// comes out as '?'. Its description of 1000 characters is cut to 300 and "...". The token that is
// too long has 8193 characters, one more than kMaxTokenLength.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTokenResponse,
    testing::Values(
        ResponseCase{"grant", 200,
                     R"({"access_token":"eyJ0.a-b_c","token_type":"Bearer","expires_in":3599,)"
                     R"("refresh_token":"0.AAA","scope":"x"})",
                     Kind::granted, "eyJ0.a-b_c"},
        ResponseCase{"lower-case type, lifetime as text", 200,
                     R"({"access_token":"t","token_type":"bearer","expires_in":"3600"})",
                     Kind::granted, "t"},
        ResponseCase{"refusal with any status", 400,
                     R"({"error":"invalid_grant","error_description":"AADSTS700082: expired",)"
                     R"("error_codes":[700082]})",
                     Kind::refused, "invalid_grant: AADSTS700082: expired"},
        ResponseCase{
            "refusal text made printable and short", 401,
            "{\"error\":\"bad\\tline\",\"error_description\":\"" + std::string(1000, 'x') + "\"}",
            Kind::refused, "bad?line: " + std::string(300, 'x') + "..."},
        // Microsoft's descriptions end each sentence with CR LF: folded as a reply's lines are.
        ResponseCase{"line breaks folded", 400,
                     R"({"error":"invalid_grant","error_description":"AADSTS700082: expired.)"
                     R"(\r\nTrace ID: 1f\r\n\r\nCorrelation ID: 2e\n"})",
                     Kind::refused,
                     "invalid_grant: AADSTS700082: expired. Trace ID: 1f "
                     "Correlation ID: 2e"},
        ResponseCase{"a failing provider's page", 502, "<html>Bad Gateway</html>", Kind::malformed,
                     "the identity provider failed (HTTP 502) - it is down or busy: try again "
                     "later"},
        ResponseCase{"a busy provider", 429, "", Kind::malformed,
                     "the identity provider failed (HTTP 429) - it is down or busy: try again "
                     "later"},
        ResponseCase{"not JSON", 400, "<html>Bad Request</html>", Kind::malformed,
                     "the identity provider's answer (HTTP 400) is not a JSON object"},
        ResponseCase{"array", 200, "[1,2]", Kind::malformed,
                     "the identity provider's answer (HTTP 200) is not a JSON object"},
        ResponseCase{"no error and not 200", 401, "{}", Kind::malformed,
                     "the identity provider's answer (HTTP 401) is not a token or an error"},
        ResponseCase{"token of the wrong type", 200, R"({"access_token":1})", Kind::malformed,
                     "the identity provider's answer has no usable access_token"},
        // The token goes on an SMTP command line: a line break in it would be a command.
        ResponseCase{"token with a line break", 200, R"({"access_token":"t\r\nRCPT TO:<x@y>"})",
                     Kind::malformed, "the identity provider's answer has no usable access_token"},
        ResponseCase{"token too long", 200,
                     R"({"access_token":")" + std::string(kMaxTokenLength + 1, 'a') + R"("})",
                     Kind::malformed, "the identity provider's answer has no usable access_token"},
        ResponseCase{"refresh token with a space", 200,
                     R"({"access_token":"t","refresh_token":"a b"})", Kind::malformed,
                     "the identity provider's refresh_token is not usable"},
        ResponseCase{"not a bearer token", 200, R"({"access_token":"t","token_type":"mac"})",
                     Kind::malformed,
                     "the identity provider granted a token of type mac, not Bearer"}));

// Covers the three ways a lifetime is settled: the default, the lower bound and the upper bound.
TEST(ReadTokenResponse, LifetimeIsClampedAndDefaulted) {
  auto lifetime = [](const std::string& field) {
    // `field` is spliced in right after the access token, so it has to bring its own leading
    // comma; an empty string leaves the field out.
    return readTokenResponse({200, R"({"access_token":"t")" + field + "}"}).grant.expiresIn;
  };
  EXPECT_EQ(lifetime(""), 3600);
  EXPECT_EQ(lifetime(R"(,"expires_in":-5)"), 0);
  // Ten years of 365 days, 315360000 seconds, is the cap. A huge number is still a number, so it
  // is clamped and not replaced by the default.
  EXPECT_EQ(lifetime(R"(,"expires_in":1e300)"), 10LL * 365 * 24 * 3600);
  // Text that is not all digits counts as absent: the result is the default hour, not 12 seconds.
  EXPECT_EQ(lifetime(R"(,"expires_in":"12x")"), 3600);
}

TEST(ProviderError, AadstsNumberFromTheCodesOrTheDescription) {
  ProviderError error;
  error.description = "AADSTS7000222: The provided client secret keys are expired.";
  EXPECT_EQ(error.aadstsCode(), 7000222);
  // The description still names 7000222, so this shows that the list of codes wins over the text.
  error.codes = {50076};
  EXPECT_EQ(error.aadstsCode(), 50076);
  EXPECT_EQ(ProviderError{}.aadstsCode(), 0);
}

// The first answer uses verification_url and an interval of 0, the second verification_uri, a far
// too long interval and no expires_in.
TEST(ReadDeviceAuthorization, TakesEitherSpellingOfTheAddressAndBoundsThePace) {
  DeviceAuthorizationResponse google = readDeviceAuthorization(
      {200, R"({"device_code":"d","user_code":"ABCD-EFGH","verification_url":)"
            R"("https://www.google.com/device","expires_in":1800,"interval":0})"});
  ASSERT_EQ(google.kind, DeviceAuthorizationResponse::Kind::granted);
  EXPECT_EQ(google.authorization.verificationUri, "https://www.google.com/device");
  // Raised from 0, which would have a caller poll without a pause.
  EXPECT_EQ(google.authorization.interval, 1);
  // Within the cap of 3600, so it is taken as sent.
  EXPECT_EQ(google.authorization.expiresIn, 1800);

  DeviceAuthorizationResponse slow = readDeviceAuthorization(
      {200, R"({"device_code":"d","user_code":"U","verification_uri":"https://x/d",)"
            R"("interval":3600})"});
  // An hour between polls is cut to the longest pace allowed, one minute.
  EXPECT_EQ(slow.authorization.interval, 60);
  // The default, as the answer names no lifetime.
  EXPECT_EQ(slow.authorization.expiresIn, 900);

  // An address to print must be https and printable: anything else is not shown at all.
  for (const char* uri : {"http://x/d", "https://x/\u001b[2J", ""}) {
    // The first address fails the https check and the last is empty. The second puts a raw escape
    // byte into the JSON text, which the parser does not accept inside a string, so that body is
    // already rejected as a whole.
    std::string body =
        std::string(R"({"device_code":"d","user_code":"U","verification_uri":")") + uri + R"("})";
    EXPECT_EQ(readDeviceAuthorization({200, body}).kind,
              DeviceAuthorizationResponse::Kind::malformed)
        << uri;
  }
  // An error object is a refusal here as well, with no device code needed.
  EXPECT_EQ(readDeviceAuthorization({400, R"({"error":"invalid_client"})"}).kind,
            DeviceAuthorizationResponse::Kind::refused);
}

}  // namespace
}  // namespace quillet
