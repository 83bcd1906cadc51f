// The header encoder and folder: arbitrary bytes as a Subject and as a MIME file name parameter.
// Beyond the shape of a field (see field_check.h), a reader who unfolds and decodes the Subject
// must get the text back exactly, except that line breaks have become spaces.
//
// Exists for: src/mime/header_field.cpp src/mime/encoded_word.cpp src/mime/text_charset.cpp
// Dictionary: header_field.dict
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "field_check.h"
#include "mime/encoded_word.h"
#include "mime/header_field.h"
#include "mime/text_charset.h"

using quillet::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string utf8 = quillet::toUtf8({reinterpret_cast<const char*>(data), size});
  check(quillet::isValidUtf8(utf8));

  const std::string subject = quillet::unstructuredField("Subject", utf8);
  quillet::fuzz::checkField(subject, "Subject");
  std::string expected = utf8;
  for (char& c : expected) {
    if (c == '\r' || c == '\n')
      c = ' ';
  }
  const std::string value = quillet::fuzz::unfoldedValue(subject, "Subject");
  std::string decoded;
  if (quillet::needsEncodedWords(expected))
    check(quillet::fuzz::decodeEncodedWords(value, &decoded) ? decoded == expected
                                                             : expected.empty());
  else
    check(value == expected);

  std::string joined;
  for (const std::string& word : quillet::encodeWords(utf8)) {
    std::string part;
    check(quillet::fuzz::decodeEncodedWords(word, &part));
    joined += part;
  }
  check(joined == utf8);

  std::vector<std::string> segments{"application/octet-stream"};
  quillet::appendParameter(&segments, "name", utf8);
  quillet::fuzz::checkField(quillet::foldField("Content-Type", segments), "Content-Type");
  return 0;
}
