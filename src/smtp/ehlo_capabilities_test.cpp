/*
 * Parses hand-built replies and checks the resulting fields, from keywords in mixed case to
 * parameters that are missing or too large.
 */
#include "smtp/ehlo_capabilities.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(EhloCapabilities, ReadsTheKeywordsWeUse) {
  // ENHANCEDSTATUSCODES matches no known keyword and must not disturb the lines around it; "login"
  // must come out in upper case like the keywords.
  SmtpReply reply{250,
                  {"mx.example greets you", "pipelining", "SIZE 35882577", "8BITMIME",
                   "AUTH PLAIN login CRAM-MD5", "STARTTLS", "ENHANCEDSTATUSCODES", "SmtpUtf8"}};
  EhloCapabilities c = parseEhloCapabilities(reply);
  EXPECT_TRUE(c.pipelining);
  EXPECT_TRUE(c.size);
  EXPECT_EQ(c.sizeLimit, 35882577u);
  EXPECT_TRUE(c.eightBitMime);
  EXPECT_TRUE(c.startTls);
  EXPECT_TRUE(c.smtpUtf8);
  EXPECT_EQ(c.authMechanisms, (std::set<std::string>{"PLAIN", "LOGIN", "CRAM-MD5"}));
}

TEST(EhloCapabilities, TheGreetingLineIsNoKeyword) {
  // A server whose name happens to be a keyword offers nothing by it.
  EhloCapabilities c = parseEhloCapabilities(SmtpReply{250, {"STARTTLS"}});
  EXPECT_FALSE(c.startTls);
}

TEST(EhloCapabilities, OldAuthSpellingAndOddSizes) {
  // "AUTH=LOGIN" is read as "AUTH LOGIN". SIZE without a number still sets the flag, with the
  // limit left at 0.
  EhloCapabilities c =
      parseEhloCapabilities(SmtpReply{250, {"mx", "AUTH=LOGIN", "SIZE", "X-UNKNOWN 1 2"}});
  EXPECT_EQ(c.authMechanisms, (std::set<std::string>{"LOGIN"}));
  EXPECT_TRUE(c.size);
  EXPECT_EQ(c.sizeLimit, 0u);
  EXPECT_FALSE(c.pipelining);
  EXPECT_FALSE(c.smtpUtf8);

  // The limit has more than the nineteen digits the parser takes, so it counts as not announced
  // instead of throwing; a bare AUTH sets the flag but names no mechanism.
  EhloCapabilities huge =
      parseEhloCapabilities(SmtpReply{250, {"mx", "SIZE 99999999999999999999999", "AUTH"}});
  EXPECT_TRUE(huge.size);
  EXPECT_EQ(huge.sizeLimit, 0u);
  EXPECT_TRUE(huge.auth);
  EXPECT_TRUE(huge.authMechanisms.empty());
}

}  // namespace
}  // namespace quillet
