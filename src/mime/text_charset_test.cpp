/*
 * Covers the character set code in two ways. A table runs isValidUtf8 and toUtf8 on the same
 * input, so each case ties the verdict to the conversion that follows from it. A second test feeds
 * TextKindScan the same text cut at every pair of positions, to show that the cuts do not change
 * the answer.
 */
#include "mime/text_charset.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

struct CharsetCase {
  const char* name;
  std::string input;
  bool valid;
  std::string utf8;
};

class CharsetTest : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(CharsetTest, DetectsAndConverts) {
  const CharsetCase& c = GetParam();
  EXPECT_EQ(isValidUtf8(c.input), c.valid);
  EXPECT_EQ(toUtf8(c.input), c.utf8);
}

// In the invalid cases each byte is converted alone, even where some of them look like part of a
// character. The truncated sequence shows it: E2 becomes C3 A2, and 82 goes through the table to
// 0x201A, which is E2 80 9A.
INSTANTIATE_TEST_SUITE_P(
    Texts, CharsetTest,
    ::testing::Values(
        CharsetCase{"empty", "", true, ""}, CharsetCase{"ascii", "plain text", true, "plain text"},
        CharsetCase{"utf8_kept", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true,
                    "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        CharsetCase{"latin1_letters", "\xE9t\xE9", false, "\xC3\xA9t\xC3\xA9"},
        // The 0x80-0x9F block is where Windows-1252 differs from Latin-1.
        CharsetCase{"euro_quotes_dash", "\x80 \x93\x94 \x96", false,
                    "\xE2\x82\xAC \xE2\x80\x9C\xE2\x80\x9D \xE2\x80\x93"},
        CharsetCase{"unassigned_bytes_kept", "\x81\x8D\x8F\x90\x9D", false,
                    "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        CharsetCase{"y_diaeresis_and_oe", "\x9F\x9C\xFF", false, "\xC5\xB8\xC5\x93\xC3\xBF"},
        // One bad byte makes the whole text Windows-1252, valid-looking pairs included.
        CharsetCase{"mixed_is_1252", "\xC3\xA9 \xE9", false, "\xC3\x83\xC2\xA9 \xC3\xA9"},
        CharsetCase{"truncated_sequence", "a\xE2\x82", false, "a\xC3\xA2\xE2\x80\x9A"},
        CharsetCase{"overlong_slash", "\xC0\xAF", false, "\xC3\x80\xC2\xAF"},
        CharsetCase{"surrogate", "\xED\xA0\x80", false, "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        CharsetCase{"above_10ffff", "\xF4\x90\x80\x80", false,
                    "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
        CharsetCase{"nul_kept", std::string("a\0b", 3), true, std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextKindScan, TellsUtf8BeyondAsciiWhereverThePiecesAreCut) {
  struct Case {
    std::string text;
    bool valid;
    bool beyondAscii;
  };
  // Some literals are split before an "e" because it is a hex digit and would be read as part of
  // the \x escape.
  const Case cases[] = {
      {"Zeile 1: Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xF0\x9F\x93\x88\n",
       true, true},
      {"plain ASCII\n", true, false},
      {"", true, false},
      {"Gr\xFC\xDF"
       "e\n",
       false, true},                  // Windows-1252
      {"cut \xE2\x82", false, true},  // the text ends inside a character
      {"\xC0\xAF overlong", false, true},
  };
  for (const Case& c : cases) {
    // Every way of cutting the text in three pieces gives the same answer as the whole.
    for (std::size_t a = 0; a <= c.text.size(); ++a) {
      // Equal positions give empty pieces, which must leave a waiting character untouched. Other
      // cuts spread one character over all three pieces, such as F0, 9F and 93 88, so the scan has
      // to add to what it holds more than once.
      for (std::size_t b = a; b <= c.text.size(); ++b) {
        // A new scan for each cut, since an invalid verdict is never reset and a held-back start
        // would run into the next text.
        TextKindScan scan;
        scan.add(std::string_view(c.text).substr(0, a));
        scan.add(std::string_view(c.text).substr(a, b - a));
        scan.add(std::string_view(c.text).substr(b));
        EXPECT_EQ(scan.validUtf8(), c.valid) << c.text << " cut at " << a << ", " << b;
        if (c.valid) {
          EXPECT_EQ(scan.beyondAscii(), c.beyondAscii) << c.text;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillet
