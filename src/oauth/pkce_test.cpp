/*
 * Checks the challenge against a published pair, and random text by its length, its alphabet and a
 * second draw that must differ.
 */
#include "oauth/pkce.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(Pkce, ChallengeMatchesTheWorkedExample) {
  // RFC 7636 appendix B.
  EXPECT_EQ(codeChallengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, RandomTextIsUrlSafeAndFresh) {
  std::string first = randomUrlSafeText(32);
  // 32 bytes encode to 44 characters, the last of them a '=' that is cut off.
  EXPECT_EQ(first.size(), 43u);  // RFC 7636's recommended verifier length
  EXPECT_EQ(
      first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_NE(first, randomUrlSafeText(32));
}

}  // namespace
}  // namespace quillet
