/*
 * Checks the parser and the two readings of a finished reply, describe() and enhancedStatus(). A
 * table feeds the parser one whole input and asks once for the outcome; two further tests cover
 * what depends on repeated calls: replies arriving byte by byte, and a reply that never ends. The
 * tests of the readings build SmtpReply values directly, without the parser.
 */
#include "smtp/smtp_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

struct ReplyCase {
  const char* name;
  std::string input;
  SmtpReplyParser::Status status;
  // Code and lines are compared only when the status is reply; the other cases leave them 0 and
  // empty.
  int code;
  std::vector<std::string> lines;
};

class ReplyParsing : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyParsing, ParsesOrRejects) {
  const ReplyCase& c = GetParam();
  SmtpReplyParser parser;
  parser.feed(c.input);
  SmtpReply reply;
  std::string error;
  ASSERT_EQ(parser.next(&reply, &error), c.status) << error;
  if (c.status == SmtpReplyParser::Status::reply) {
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.lines, c.lines);
  }
  if (c.status == SmtpReplyParser::Status::malformed) {
    EXPECT_FALSE(error.empty());
  }
}

using S = SmtpReplyParser::Status;
// The two tooLong cases hold 4 + 4096 bytes and meet different checks: with a line end the
// finished line is measured, without one the unread rest of the buffer. codeOnly expects one empty
// line, not an empty list. The names become part of the test names, so they must be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyParsing,
    testing::Values(ReplyCase{"single", "250 OK\r\n", S::reply, 250, {"OK"}},
                    ReplyCase{"codeOnly", "250\r\n", S::reply, 250, {""}},
                    ReplyCase{"multiLine",
                              "250-mx.example\r\n250-PIPELINING\r\n250 SIZE 10\r\n",
                              S::reply,
                              250,
                              {"mx.example", "PIPELINING", "SIZE 10"}},
                    ReplyCase{"bareLineFeed", "220 hello\n", S::reply, 220, {"hello"}},
                    ReplyCase{"incompleteLine", "250 OK", S::needMore, 0, {}},
                    ReplyCase{"incompleteMultiLine", "250-one\r\n250-two\r\n", S::needMore, 0, {}},
                    ReplyCase{"mixedCodes", "250-one\r\n251 two\r\n", S::malformed, 0, {}},
                    ReplyCase{"letters", "hello there\r\n", S::malformed, 0, {}},
                    ReplyCase{"codeOutOfRange", "650 no\r\n", S::malformed, 0, {}},
                    ReplyCase{"secondDigitOutOfRange", "270 no\r\n", S::malformed, 0, {}},
                    ReplyCase{"twoDigits", "25 OK\r\n", S::malformed, 0, {}},
                    ReplyCase{"badSeparator", "250_OK\r\n", S::malformed, 0, {}},
                    ReplyCase{"emptyLine", "\r\n", S::malformed, 0, {}},
                    ReplyCase{"tooLongComplete",
                              "250 " + std::string(SmtpReplyParser::kMaxLineLength, 'x') + "\r\n",
                              S::malformed,
                              0,
                              {}},
                    ReplyCase{"tooLongUnfinished",
                              "250 " + std::string(SmtpReplyParser::kMaxLineLength, 'x'),
                              S::malformed,
                              0,
                              {}}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

TEST(ReplyParser, ReadsRepliesFedByteByByteAndKeepsTheRest) {
  SmtpReplyParser parser;
  std::string input = "250-a\r\n250 b\r\n354 go\r\nextra";
  SmtpReply reply;
  std::string error;
  std::vector<int> codes;
  for (char c : input) {
    parser.feed(std::string_view(&c, 1));
    // The first line alone gives needMore, so the 250 comes out only at the line feed of its
    // second line.
    while (parser.next(&reply, &error) == S::reply) {
      codes.push_back(reply.code);
    }
  }
  EXPECT_EQ(codes, (std::vector<int>{250, 354}));
  // What follows the last reply stays buffered: after STARTTLS this must be seen, not dropped.
  EXPECT_EQ(parser.buffered(), 5u);
}

TEST(ReplyParser, EndlessMultiLineReplyIsRefused) {
  SmtpReplyParser parser;
  SmtpReply reply;
  std::string error;
  S status = S::needMore;
  // Each line is 43 bytes with its CRLF, so 1524 of them make 65532 and the next one passes
  // kMaxReplyLength. The bound of 10000 ends the test if the parser never refuses.
  for (int i = 0; i < 10000 && status == S::needMore; ++i) {
    parser.feed("250-more and more text to fill the buffer\r\n");
    status = parser.next(&reply, &error);
  }
  EXPECT_EQ(status, S::malformed);
}

TEST(ReplyDescription, IsOnePrintableLine) {
  SmtpReply reply{550, {"5.1.1 no such", "user\x1b[31m here\xff"}};
  EXPECT_EQ(reply.describe(), "550 5.1.1 no such user?[31m here?");
  // 5004 bytes are cut to 397 and three dots, 400 in all.
  SmtpReply longReply{554, {std::string(5000, 'a')}};
  EXPECT_LE(longReply.describe().size(), 500u);
}

TEST(ReplyEnhancedStatus, OnlyAWellFormedCodeOfTheReplysClass) {
  struct Case {
    SmtpReply reply;
    std::string status;
  };
  // The empty results stand for, in turn: a class that differs from the reply's, a fourth digit, a
  // missing third part, a fourth part, a code that does not open the line, and a reply with no
  // lines. "2.0.0" shows that the code may end the line.
  for (const Case& c :
       {Case{{535, {"5.7.139 Authentication unsuccessful"}}, "5.7.139"},
        Case{{421, {"4.7.66 TLS 1.0 and 1.1 are not supported"}}, "4.7.66"},
        Case{{554, {"5.2.252 SendAsDenied"}}, "5.2.252"}, Case{{250, {"2.0.0"}}, "2.0.0"},
        Case{{535, {"4.7.0 wrong class"}}, ""}, Case{{535, {"5.7.1234 too long"}}, ""},
        Case{{535, {"5.7 short"}}, ""}, Case{{535, {"5.7.3.1 extra"}}, ""},
        Case{{535, {"Authentication failed 5.7.3"}}, ""}, Case{{535, {}}, ""}})
    EXPECT_EQ(c.reply.enhancedStatus(), c.status) << c.reply.describe();
}

}  // namespace
}  // namespace quillet
