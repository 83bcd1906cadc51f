/*
 * Runs each text through the encoder and checks the result from three sides. Where a case gives an
 * expected encoding, the output must match it exactly. Every output line must keep to the length,
 * trailing white space and printable character rules. Last, decode() must give back the original
 * bytes, which is what covers the long texts that have no expected encoding.
 */
#include "mime/quoted_printable.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// A strict reader: soft breaks joined, =XX decoded, anything else malformed fails the test.
std::string decode(const std::string& encoded) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '=') {
      out += encoded[i];
      continue;
    }
    // Tried before the hex digits, because CR and LF are not hex and a soft break would otherwise
    // count as malformed. A soft break adds nothing to the output.
    if (encoded.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;
      continue;
    }
    std::string hex = encoded.substr(i + 1, 2);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << encoded;
    out += static_cast<char>(std::stoi(hex, nullptr, 16));
    i += 2;
  }
  return out;
}

struct QpCase {
  const char* name;
  std::string text;
  std::string encoded;  // empty: only the properties are checked
};

class QuotedPrintableTest : public ::testing::TestWithParam<QpCase> {};

TEST_P(QuotedPrintableTest, EncodesWithinLimitsAndDecodesBack) {
  std::string encoded = encodeQuotedPrintable(GetParam().text);
  if (!GetParam().encoded.empty()) {
    EXPECT_EQ(encoded, GetParam().encoded);
  }
  std::size_t start = 0;
  while (start < encoded.size()) {
    std::size_t end = encoded.find("\r\n", start);
    if (end == std::string::npos)
      end = encoded.size();
    std::string line = encoded.substr(start, end - start);
    EXPECT_LE(line.size(), 76u) << line;
    // White space just before a soft break passes, since that line ends in "=".
    EXPECT_FALSE(line.ends_with(" ") || line.ends_with("\t")) << "trailing white space: " << line;
    for (char c : line) {
      EXPECT_TRUE(c == '\t' || (c >= 0x20 && c < 0x7F)) << "not printable: " << line;
    }
    // Without a final CRLF, end is the size, so this steps past it and ends the loop.
    start = end + 2;
  }
  EXPECT_EQ(decode(encoded), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QuotedPrintableTest,
    ::testing::Values(
        QpCase{"plain", "Hello\r\n", "Hello\r\n"}, QpCase{"equals", "a=b\r\n", "a=3Db\r\n"},
        QpCase{"trailing_space_and_tab", "end \r\ntab\t\r\nmid dle\r\n",
               "end=20\r\ntab=09\r\nmid dle\r\n"},
        QpCase{"eight_bit", "\xC3\xA9t\xC3\xA9\r\n", "=C3=A9t=C3=A9\r\n"},
        QpCase{"controls_and_lone_breaks", std::string("a\0b\rc\nd\r\n", 9), "a=00b=0Dc=0Ad\r\n"},
        QpCase{"no_final_break", "last", "last"},
        QpCase{"exactly_76", std::string(76, 'x') + "\r\n", std::string(76, 'x') + "\r\n"},
        QpCase{"77_is_soft_broken", std::string(77, 'x') + "\r\n",
               std::string(75, 'x') + "=\r\nxx\r\n"},
        QpCase{"escape_not_split", std::string(74, 'x') + "\xFF\r\n",
               std::string(74, 'x') + "=\r\n=FF\r\n"},
        QpCase{"long_line", std::string(5000, 'y') + "\r\n", ""},
        QpCase{"long_eight_bit_with_spaces",
               [] {
                 // Each round encodes to 14 characters: three escapes, a literal space and tab,
                 // and =3D. Breaks therefore fall at shifting places; the third output line breaks
                 // right after a tab. The space added at the end precedes a CRLF and has to become
                 // =20.
                 std::string s;
                 for (int i = 0; i < 400; ++i)
                   s += "\xE2\x82\xAC \t=";
                 return s + " \r\n.\r\n";
               }(),
               ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet
