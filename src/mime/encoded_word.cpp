#include "mime/encoded_word.h"

#include <openssl/evp.h>

#include <algorithm>

#include "mime/text_charset.h"

namespace quillet {

namespace {

// 39 bytes make 52 base64 characters: with the 12 of "=?utf-8?B?" and "?=" a word of 64, which
// still fits the first line after a field name such as "Reply-To: " within 78 characters.
constexpr std::size_t kBytesPerWord = 39;

}  // namespace

bool needsEncodedWords(std::string_view text, std::size_t longestWord) {
  std::size_t run = 0;       // characters since the last white space
  std::size_t blankRun = 0;  // white space since the last other character
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x7F || (b < 0x20 && b != '\t'))
      return true;
    if (b == '=' && i + 1 < text.size() && text[i + 1] == '?')
      return true;
    const bool blank = b == ' ' || b == '\t';
    run = blank ? 0 : run + 1;
    blankRun = blank ? blankRun + 1 : 0;
    if (run > longestWord || blankRun > longestWord)
      return true;
  }
  return false;
}

std::vector<std::string> encodeWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    // As many whole characters as fit, then back to just after the last space among them, so
    // that words are cut where the text has a space: a reader that wrongly keeps the white space
    // between encoded-words then shows one space too many rather than a word torn apart.
    std::size_t end = start;
    std::size_t afterSpace = start;
    while (end < text.size()) {
      std::size_t length = std::min(utf8SequenceLength(text[end]), text.size() - end);
      if (end + length - start > kBytesPerWord)
        break;
      end += length;
      if (text[end - 1] == ' ' || text[end - 1] == '\t')
        afterSpace = end;
    }
    if (end < text.size() && afterSpace > start)
      end = afterSpace;
    unsigned char encoded[64];
    int n = EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char*>(text.data() + start),
                            static_cast<int>(end - start));
    std::string word = "=?utf-8?B?";
    word.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
    word += "?=";
    words.push_back(std::move(word));
    start = end;
  }
  return words;
}

}  // namespace quillet
