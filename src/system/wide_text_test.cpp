#include "system/wide_text.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(WideText, Utf8RoundTripsThroughUtf16) {
  const std::pair<std::string, std::wstring> cases[] = {
      {"", L""},
      {"plain.txt", L"plain.txt"},
      {"J\xC3\xB6rg", {L'J', 0x00F6, L'r', L'g'}},                         // two bytes
      {"\xE2\x82\xAC 5", {0x20AC, L' ', L'5'}},                            // three bytes
      {"\xF0\x9F\x93\x8E.pdf", {0xD83D, 0xDCCE, L'.', L'p', L'd', L'f'}},  // a surrogate pair
      {"\xEF\xBF\xBF", {0xFFFF}},
  };
  for (const auto& [utf8, utf16] : cases) {
    EXPECT_EQ(widenedText(utf8), utf16) << utf8;
    EXPECT_EQ(narrowedText(utf16), utf8) << utf8;
  }
}

TEST(WideText, TextThatIsNotUtf8IsReadAsWindows1252) {
  const std::pair<std::string, std::wstring> cases[] = {
      {"r\xE9sum\xE9", {L'r', 0x00E9, L's', L'u', L'm', 0x00E9}},
      {"\x80 \x9F \x81", {0x20AC, L' ', 0x0178, L' ', 0x0081}},
      // One bad sequence makes the whole text 1252, the valid UTF-8 before it included.
      {"\xC3\xA9\xFF", {0x00C3, 0x00A9, 0x00FF}},
      {"\xC0\xAF", {0x00C0, 0x00AF}},                          // an overlong "/" is no slash
      {"\xED\xA0\x80", {0x00ED, 0x00A0, 0x20AC}},              // an encoded surrogate
      {"\xF4\x90\x80\x80", {0x00F4, 0x0090, 0x20AC, 0x20AC}},  // past U+10FFFF
      {"\xE2\x82", {0x00E2, 0x201A}},                          // cut short
  };
  for (const auto& [bytes, utf16] : cases)
    EXPECT_EQ(widenedText(bytes), utf16) << bytes;
}

TEST(WideText, LoneSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(narrowedText(std::wstring{0xD800, L'a'}),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(narrowedText(std::wstring{L'a', 0xDC00}), "a\xEF\xBF\xBD");
  EXPECT_EQ(narrowedText(std::wstring{0xDBFF}), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quillet
