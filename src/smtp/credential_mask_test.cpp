#include "smtp/credential_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

struct MaskCase {
  const char* name;
  std::vector<std::string> secrets;
  std::vector<std::string> lines;  // of a 535 reply, as received
  std::string shown;
  friend void PrintTo(const MaskCase& c, std::ostream* out) { *out << c.name; }
};

class LoginReplies : public testing::TestWithParam<MaskCase> {};

TEST_P(LoginReplies, ShowNothingOfAReplyThatQuotesACredential) {
  const MaskCase& c = GetParam();
  CredentialMask mask;
  for (const std::string& secret : c.secrets) {
    mask.add(secret);
  }
  SmtpReply reply{535, c.lines};
  EXPECT_EQ(mask.describe(reply), c.shown);
}

const std::string kWithheld = "535 (the server's text is withheld: it quotes the login)";

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginReplies,
    testing::Values(
        MaskCase{
            "noCredential", {"S3cret"}, {"5.7.8 bad credentials"}, "535 5.7.8 bad credentials"},
        // The match is made on the bytes as received, before they are made printable.
        MaskCase{"nonAsciiAndTab", {"p\xc3\xa4\tss"}, {"5.7.8 got p\xc3\xa4\tss"}, kWithheld},
        // However short: showing the rest would give away which letter it is.
        MaskCase{"oneCharacter", {"a"}, {"5.7.8 bad password"}, kWithheld},
        // A quote far out, which the cut of a long reply would have halved.
        MaskCase{"pastTheCut",
                 {"S3cret-pa55"},
                 {"5.7.8 " + std::string(390, 'x') + "S3cret-pa55"},
                 kWithheld},
        MaskCase{"laterLine", {"UzNjcmV0"}, {"5.7.8 no", "you sent UzNjcmV0"}, kWithheld},
        MaskCase{"emptyIgnored", {""}, {"5.7.8 no"}, "535 5.7.8 no"}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet
