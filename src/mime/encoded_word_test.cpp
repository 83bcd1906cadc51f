#include "mime/encoded_word.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace quillet {
namespace {

// Decodes one "=?utf-8?B?...?=" word; fails the test on anything else.
std::string decodeWord(const std::string& word) {
  const std::string prefix = "=?utf-8?B?";
  EXPECT_EQ(word.rfind(prefix, 0), 0u) << word;
  EXPECT_TRUE(word.ends_with("?=")) << word;
  std::string payload = word.substr(prefix.size(), word.size() - prefix.size() - 2);
  std::string out(payload.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(payload.data()),
                          static_cast<int>(payload.size()));
  EXPECT_GE(n, 0) << word;
  std::size_t padding = payload.ends_with("==") ? 2 : payload.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

class EncodedWordRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(EncodedWordRoundTrip, DecodesToTheTextInWholeCharacters) {
  const std::string& text = GetParam();
  std::vector<std::string> words = encodeWords(text);
  std::string joined;
  for (const std::string& word : words) {
    EXPECT_LE(word.size(), 75u);
    std::string decoded = decodeWord(word);
    // Each word stands alone: it must not begin with a continuation byte nor end mid-character.
    ASSERT_FALSE(decoded.empty());
    EXPECT_NE(static_cast<unsigned char>(decoded.front()) & 0xC0, 0x80) << word;
    joined += decoded;
  }
  EXPECT_EQ(joined, text);
}

INSTANTIATE_TEST_SUITE_P(Texts, EncodedWordRoundTrip,
                         ::testing::Values(
                             "x", "\xC3\xA9t\xC3\xA9", std::string(200, 'a'),
                             // Three- and four-byte characters straddling every word length.
                             [] {
                               std::string s;
                               for (int i = 0; i < 40; ++i)
                                 s += "\xE2\x82\xAC\xF0\x9F\x98\x80-";
                               return s;
                             }(),
                             "=?utf-8?Q?not_a_word?=", std::string("tab\there \x01 ctl", 15)));

// Words of the text that fit in one encoded-word are never torn apart: every cut falls just
// after a space.
TEST(EncodedWord, CutsFallAfterSpaces) {
  for (const std::string& text : std::vector<std::string>{
           "Gr\xC3\xBC\xC3\x9F"
           "e aus M\xC3\xBCnchen: \xC3\x9C"
           "bersicht der \xC3\x84nderungen f\xC3\xBCr "
           "J\xC3\xB6rg M\xC3\xBCller-L\xC3\xBC"
           "denscheidt und die Gesch\xC3\xA4"
           "ftsf\xC3\xBChrung",
           "caf\xC3\xA9 " + std::string(38, 'x') + " " + std::string(30, 'y') + " z"}) {
    std::vector<std::string> words = encodeWords(text);
    ASSERT_GT(words.size(), 2u) << text;
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
      std::string decoded = decodeWord(words[i]);
      if (i + 1 < words.size()) {
        EXPECT_TRUE(decoded.ends_with(' ')) << "[" << decoded << "] in " << text;
      }
      joined += decoded;
    }
    EXPECT_EQ(joined, text);
  }
}

TEST(EncodedWord, EmptyTextGivesNoWords) {
  EXPECT_TRUE(encodeWords("").empty());
}

struct NeedCase {
  std::string text;
  bool needs;
};

class NeedsEncodedWordsTest : public ::testing::TestWithParam<NeedCase> {};

TEST_P(NeedsEncodedWordsTest, Decides) {
  EXPECT_EQ(needsEncodedWords(GetParam().text), GetParam().needs) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NeedsEncodedWordsTest,
    ::testing::Values(NeedCase{"Monthly report, 3/4 (final)", false}, NeedCase{"", false},
                      NeedCase{"tab\tok", false}, NeedCase{"caf\xC3\xA9", true},
                      NeedCase{"looks =?like?= a word", true}, NeedCase{"bell\x07", true},
                      NeedCase{"del\x7F", true}, NeedCase{std::string(70, 'x'), false},
                      NeedCase{std::string(71, 'x'), true},
                      NeedCase{std::string(60, 'x') + " " + std::string(60, 'y'), false},
                      NeedCase{"a" + std::string(70, ' ') + "b", false},
                      NeedCase{"a" + std::string(35, ' ') + std::string(36, '\t') + "b", true},
                      NeedCase{std::string(71, '\t'), true}));

}  // namespace
}  // namespace quillet
