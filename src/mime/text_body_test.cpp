/*
 * Checks prepareTextBody through a table of texts, comparing both the encoding it names and the
 * exact content it returns.
 */
#include "mime/text_body.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

struct BodyCase {
  const char* name;
  std::string text;
  std::string encoding;
  std::string encoded;
};

class TextBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(TextBodyTest, ChoosesEncodingAndLineEnds) {
  TextBody body = prepareTextBody(GetParam().text);
  EXPECT_EQ(body.transferEncoding, GetParam().encoding);
  EXPECT_EQ(body.encoded, GetParam().encoded);
}

// The 78 and 79 character cases sit on either side of the 7bit limit. At 79 the quoted-printable
// line rule takes over: 75 characters and "=", then the remaining four. The inputs without a final
// break show that one is added in both encodings, while the empty text stays empty.
INSTANTIATE_TEST_SUITE_P(
    Bodies, TextBodyTest,
    ::testing::Values(
        BodyCase{"empty", "", "7bit", ""},
        BodyCase{"line_ends_normalised", "a\nb\r\nc\rd", "7bit", "a\r\nb\r\nc\r\nd\r\n"},
        BodyCase{"blank_lines_kept", "a\n\n\nb\n", "7bit", "a\r\n\r\n\r\nb\r\n"},
        BodyCase{"dot_line_untouched", "x\n.\ny", "7bit", "x\r\n.\r\ny\r\n"},
        BodyCase{"line_of_78_stays_7bit", std::string(78, 'a'), "7bit",
                 std::string(78, 'a') + "\r\n"},
        BodyCase{"line_of_79_is_qp", std::string(79, 'a'), "quoted-printable",
                 std::string(75, 'a') + "=\r\naaaa\r\n"},
        BodyCase{"eight_bit_is_qp", "caf\xC3\xA9\n", "quoted-printable", "caf=C3=A9\r\n"},
        BodyCase{"control_is_qp", "bell\x07", "quoted-printable", "bell=07\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet
