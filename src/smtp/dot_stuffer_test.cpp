/*
 * Feeds lists of pieces through a DotStuffer and compares the whole output, closing dot line
 * included, with the expected bytes. A table covers line ends, leading dots and pieces that break
 * inside either. A last test cuts one mixed text at every pair of positions and expects the output
 * of the uncut text.
 */
#include "smtp/dot_stuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

// One stuffer takes all the pieces in order, so what it remembers about a line start or a pending
// CR carries over to the next piece; finish comes once, after the last.
std::string stuff(const std::vector<std::string>& pieces) {
  DotStuffer stuffer;
  std::string out;
  for (const std::string& piece : pieces) {
    stuffer.add(piece, &out);
  }
  stuffer.finish(&out);
  return out;
}

struct StuffCase {
  const char* name;
  std::vector<std::string> pieces;
  std::string expected;
};

class DotStuffing : public testing::TestWithParam<StuffCase> {};

TEST_P(DotStuffing, ProducesWireText) {
  EXPECT_EQ(stuff(GetParam().pieces), GetParam().expected);
}

// In crCrLf the first CR is a line end by itself and the second pairs with the LF, which leaves
// one empty line. In emptyChunksBetween the empty piece must not clear the pending CR, or the LF
// after it would add a second line end.
INSTANTIATE_TEST_SUITE_P(
    Cases, DotStuffing,
    testing::Values(StuffCase{"empty", {}, ".\r\n"},
                    StuffCase{"plain", {"a\r\nb\r\n"}, "a\r\nb\r\n.\r\n"},
                    StuffCase{"noFinalLineEnd", {"a\r\nb"}, "a\r\nb\r\n.\r\n"},
                    StuffCase{"lineThatIsADot", {"a\r\n.\r\nb\r\n"}, "a\r\n..\r\nb\r\n.\r\n"},
                    StuffCase{"dotFirstInMessage", {".hidden\r\n"}, "..hidden\r\n.\r\n"},
                    StuffCase{"dotInsideLineUntouched", {"a.b\r\n"}, "a.b\r\n.\r\n"},
                    StuffCase{
                        "dotStartsAChunkThatStartsALine", {"a\r\n", ".\r\n"}, "a\r\n..\r\n.\r\n"},
                    StuffCase{"dotStartsAChunkMidLine", {"a", ".b\r\n"}, "a.b\r\n.\r\n"},
                    StuffCase{"crLfSplit", {"a\r", "\n.b\r\n"}, "a\r\n..b\r\n.\r\n"},
                    StuffCase{"crLfSplitThenDot", {"a\r", "\n", ".", "\r\n"}, "a\r\n..\r\n.\r\n"},
                    StuffCase{"bareLf", {"a\nb\n"}, "a\r\nb\r\n.\r\n"},
                    StuffCase{"bareCr", {"a\rb\r"}, "a\r\nb\r\n.\r\n"},
                    StuffCase{"bareCrThenDotAcrossChunks", {"a\r", ".b"}, "a\r\n..b\r\n.\r\n"},
                    StuffCase{"crCrLf", {"a\r\r\nb"}, "a\r\n\r\nb\r\n.\r\n"},
                    StuffCase{"lfCr", {"a\n\rb"}, "a\r\n\r\nb\r\n.\r\n"},
                    StuffCase{"emptyChunksBetween", {"a\r", "", "\nb"}, "a\r\nb\r\n.\r\n"}),
    [](const testing::TestParamInfo<StuffCase>& info) { return info.param.name; });

TEST(DotStuffing, AnySplitGivesTheSameResult) {
  const std::string text = ".a\r\n..\r\nb\rc\nd\r\n.\r\n.x";
  const std::string whole = stuff({text});
  EXPECT_EQ(whole, "..a\r\n...\r\nb\r\nc\r\nd\r\n..\r\n..x\r\n.\r\n");
  // The text has 20 bytes, so i <= j gives 231 splits; where the cuts coincide or sit at an end,
  // some pieces are empty.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    for (std::size_t j = i; j <= text.size(); ++j) {
      EXPECT_EQ(stuff({text.substr(0, i), text.substr(i, j - i), text.substr(j)}), whole)
          << "split at " << i << " and " << j;
    }
  }
}

}  // namespace
}  // namespace quillet
