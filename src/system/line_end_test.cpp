#include "system/line_end.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(LineEnds, EveryBareLineFeedTakesTheLineEnd) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"no line end", "no line end"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"already\r\nthere\r\n", "already\r\nthere\r\n"},  // a whole message keeps its bytes
      {"\r\r\n\rx\n", "\r\r\n\rx\r\n"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(withLineEnds(text, "\r\n"), expected) << text;
  EXPECT_EQ(withLineEnds("a\nb\r\n", "\n"), "a\nb\r\n");
}

TEST(OneLine, EveryLineBreakBecomesASpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"550 no such user", "550 no such user"},
      {"451 try later\r\n451 really", "451 try later  451 really"},
      {"\n\r\rx\n", "   x "},
      {"tab\tand\x01 stay", "tab\tand\x01 stay"},  // only line breaks can start a line
  };
  for (const auto& [reason, expected] : cases)
    EXPECT_EQ(foldedToOneLine(reason), expected) << reason;
}

}  // namespace
}  // namespace quillet
