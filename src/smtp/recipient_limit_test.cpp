/*
 * Runs saysTooManyRecipients over a table of replies, each with the verdict expected of it, so
 * that a new server's wording can be covered by adding one row.
 */
#include "smtp/recipient_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

struct LimitCase {
  const char* name;
  int code;
  std::vector<std::string> lines;
  bool full;
  // GoogleTest finds this overload through the argument's namespace and prints the case's name in
  // a failure instead of the bytes of the struct.
  friend void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }
};

class RcptReplies : public testing::TestWithParam<LimitCase> {};

TEST_P(RcptReplies, TellATransactionThatIsFullFromARefusal) {
  const LimitCase& c = GetParam();
  EXPECT_EQ(saysTooManyRecipients(SmtpReply{c.code, c.lines}), c.full);
}

// The lambda at the end turns `name` into the test's suffix, so each name must be unique and made
// of letters and digits. "noText" has one empty line, which gets past the check for no lines and
// fails on the text search.
INSTANTIATE_TEST_SUITE_P(
    Cases, RcptReplies,
    testing::Values(LimitCase{"postfix", 452, {"4.5.3 Error: too many recipients"}, true},
                    LimitCase{"exchange", 452, {"4.5.3 Too many recipients"}, true},
                    LimitCase{"codeOnly", 452, {"4.5.3"}, true},
                    LimitCase{"noEnhancedCode", 452, {"Too many recipients received"}, true},
                    // RFC 821 named 552 for this; RFC 5321 asks clients to take it as 452.
                    LimitCase{"olderServer", 552, {"5.5.3 Too many recipients"}, true},
                    LimitCase{"mailboxFull", 452, {"4.2.2 Mailbox full"}, false},
                    LimitCase{"noStorage", 452, {"4.3.1 Insufficient system storage"}, false},
                    // The enhanced code decides where there is one.
                    LimitCase{"codeSaysOtherwise", 452, {"4.2.2 too many recipients"}, false},
                    LimitCase{"permanentRefusal", 550, {"5.5.3 Too many recipients"}, false},
                    LimitCase{"noText", 452, {""}, false}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet
