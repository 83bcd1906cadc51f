#include "mime/percent_escapes.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(PercentEscapes, DecodesEscapesAndKeepsTheRest) {
  EXPECT_EQ(percentDecoded("a%20b%2Fc%zz%4"), "a b/c%zz%4");
  EXPECT_EQ(percentDecoded("%C3%bc%"), "\xC3\xBC%");
  EXPECT_EQ(percentDecoded("%2541"), "%41");  // decoded once, not again
}

}  // namespace
}  // namespace quillet
