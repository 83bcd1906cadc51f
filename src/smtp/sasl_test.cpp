/*
 * Pins the message builders to worked examples and exact byte strings, then holds the stateful
 * exchanges to those builders. base64Encode is compared with a literal in the first test, and
 * later tests use it to build what they expect; base64Decode has its own table and opens the token
 * messages for reading. An exchange depends on call order: initialResponse() first, then one
 * respond() per challenge, until nullopt says there is no further answer.
 */
#include "smtp/sasl.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillet {
namespace {

TEST(Sasl, CramMd5MatchesTheWorkedExample) {
  // RFC 2195, section 2: user "tim", secret "tanstaaftanstaaf".
  std::string challenge = base64Encode("<1896.697170952@postoffice.reston.mci.net>");
  // Pins the encoder by itself, so that a wrong answer below points at the HMAC or its layout.
  EXPECT_EQ(challenge, "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+");
  std::optional<std::string> answer = cramMd5Response("tim", "tanstaaftanstaaf", challenge);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
}

TEST(Sasl, CramMd5RefusesAChallengeThatIsNotBase64) {
  EXPECT_FALSE(cramMd5Response("tim", "secret", "not base64!"));
  // Only alphabet characters, but three of them: without padding this is no whole group of four.
  EXPECT_FALSE(cramMd5Response("tim", "secret", "abc"));
}

// The expected strings carry an explicit length, because a std::string built from the literal
// alone would end at its first NUL and be empty. 13 is 1 + 3 + 1 + 8.
TEST(Sasl, PlainInitialResponse) {
  // RFC 4616 form: [authzid] NUL authcid NUL passwd.
  EXPECT_EQ(plainInitialResponse("tim", "tanstaaf"),
            base64Encode(std::string("\0tim\0tanstaaf", 13)));
  EXPECT_EQ(*base64Decode(plainInitialResponse("u", "p")), std::string("\0u\0p", 4));
}

struct Base64Case {
  std::string text;
  std::optional<std::string> bytes;
  friend void PrintTo(const Base64Case& c, std::ostream* out) { *out << '"' << c.text << '"'; }
};

class Base64Decoding : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64Decoding, DecodesExactlyOrRefuses) {
  EXPECT_EQ(base64Decode(GetParam().text), GetParam().bytes);
}

// The refusals cover separate rules: "Zg=" has a wrong length, "Z===" holds 6 bits and so no whole
// byte, "Zg=a" has data after padding, and line breaks or spaces are not skipped, even in "Zm 9",
// whose length is right.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Decoding,
    testing::Values(Base64Case{"", std::string()}, Base64Case{"Zg==", std::string("f")},
                    Base64Case{"Zm8=", std::string("fo")}, Base64Case{"Zm9v", std::string("foo")},
                    Base64Case{"AA==", std::string(1, '\0')}, Base64Case{"Zg=", std::nullopt},
                    Base64Case{"Z===", std::nullopt}, Base64Case{"Zg=a", std::nullopt},
                    Base64Case{"Zm9v\r\n", std::nullopt}, Base64Case{"Zm 9", std::nullopt}));

TEST(Sasl, ChoosesTheStrongestCommonMechanism) {
  EXPECT_EQ(chooseSaslMechanism({"LOGIN", "PLAIN", "CRAM-MD5"}), SaslMechanism::cramMd5);
  EXPECT_EQ(chooseSaslMechanism({"LOGIN", "PLAIN", "XOAUTH2"}), SaslMechanism::plain);
  EXPECT_EQ(chooseSaslMechanism({"LOGIN"}), SaslMechanism::login);
  EXPECT_EQ(chooseSaslMechanism({"GSSAPI", "SCRAM-SHA-256"}), SaslMechanism::none);
}

// What each exchange sends, given credentials in the options' bytes: UTF-8 kept, Windows-1252
// converted, the same for every mechanism.
TEST(SaslExchange, SendsTheCredentialsAsUtf8) {
  struct Case {
    SaslCredentials given;
    std::string user;
    std::string password;
  };
  // In the first case 0xe4 followed by "r" is not valid UTF-8, so the text is read as
  // Windows-1252, where 0x80 is the euro sign (e2 82 ac). The second is valid already and must not
  // be converted again.
  for (const Case& c :
       {Case{{"b\xe4r", "p\xe4ss\x80", "", "", ""}, "b\xc3\xa4r", "p\xc3\xa4ss\xe2\x82\xac"},
        Case{{"b\xc3\xa4r", "p\xc3\xa4ss", "", "", ""}, "b\xc3\xa4r", "p\xc3\xa4ss"}}) {
    auto plain = startSaslExchange(SaslMechanism::plain, c.given);
    EXPECT_EQ(plain->initialResponse(), plainInitialResponse(c.user, c.password));

    auto login = startSaslExchange(SaslMechanism::login, c.given);
    EXPECT_EQ(login->initialResponse(), std::nullopt);
    EXPECT_EQ(login->respond("VXNlcm5hbWU6"), base64Encode(c.user));
    // The same challenge text gets the password and then nullopt, so the answer depends on how
    // many were given before, not on the text alone.
    EXPECT_EQ(login->respond("UGFzc3dvcmQ6"), base64Encode(c.password));
    EXPECT_EQ(login->respond("UGFzc3dvcmQ6"), std::nullopt);  // no third answer: cancel

    std::string challenge = base64Encode("<1.2@example>");
    auto cram = startSaslExchange(SaslMechanism::cramMd5, c.given);
    EXPECT_EQ(cram->initialResponse(), std::nullopt);
    EXPECT_EQ(cram->respond(challenge), cramMd5Response(c.user, c.password, challenge));
    EXPECT_EQ(cram->respond(challenge), std::nullopt);

    // Every form a server could quote back is known as a secret.
    std::vector<std::string> secrets = plain->secrets();
    for (const std::string& form : {c.given.password, c.password, base64Encode(c.password)}) {
      EXPECT_NE(std::find(secrets.begin(), secrets.end(), form), secrets.end()) << form;
    }
  }
}

TEST(Sasl, TokenMechanismsPreferTheStandardOne) {
  EXPECT_EQ(chooseOauthMechanism({"PLAIN", "XOAUTH2", "OAUTHBEARER"}), SaslMechanism::oauthBearer);
  EXPECT_EQ(chooseOauthMechanism({"LOGIN", "XOAUTH2"}), SaslMechanism::xoauth2);
  EXPECT_EQ(chooseOauthMechanism({"PLAIN", "LOGIN", "CRAM-MD5"}), SaslMechanism::none);
}

// The literals are split before "auth" because a hex escape takes in every hex digit that follows:
// unsplit, the "a" would be read as part of the escape.
TEST(Sasl, TokenMessages) {
  // Google's documented XOAUTH2 form.
  EXPECT_EQ(*base64Decode(xoauth2InitialResponse("someuser@example.com", "ya29.vF9dft4q")),
            "user=someuser@example.com\x01"
            "auth=Bearer ya29.vF9dft4q\x01\x01");
  // RFC 7628 section 4.1, with the user name's "," and "=" escaped in the GS2 header.
  EXPECT_EQ(
      *base64Decode(oauthBearerInitialResponse("user,a=b@example.com", "server.example.com", "587",
                                               "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==")),
      "n,a=user=2Ca=3Db@example.com,\x01host=server.example.com\x01port=587\x01"
      "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01");
  EXPECT_EQ(oauthFailureAcknowledgement(SaslMechanism::oauthBearer), "AQ==");
  EXPECT_EQ(oauthFailureAcknowledgement(SaslMechanism::xoauth2), "");
}

}  // namespace
}  // namespace quillet
