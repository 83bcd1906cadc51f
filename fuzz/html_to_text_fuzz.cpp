// The text/plain rendition of an HTML body (libxml2's HTML parser underneath) and the making of
// a text body from it: any bytes, broken markup included. The rendition must be valid UTF-8 with
// LF line ends; the body part built from it must have CRLF lines no reader has to cut.
//
// Exists for: src/mime/html_to_text.cpp src/mime/text_body.cpp src/mime/quoted_printable.cpp
// Dictionary: html_to_text.dict
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "field_check.h"
#include "mime/html_to_text.h"
#include "mime/text_body.h"
#include "mime/text_charset.h"

using quillet::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An HTML body is the text of a body file, which ends at its first zero byte.
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string html = quillet::toUtf8(raw.substr(0, raw.find('\0')));
  const std::string text = quillet::htmlToText(html);
  check(quillet::isValidUtf8(text));
  check(text.find('\r') == std::string::npos);
  check(text.empty() || text.back() == '\n');

  for (const std::string& body : {text, html}) {
    const quillet::TextBody part = quillet::prepareTextBody(body);
    check(part.transferEncoding == "7bit" || part.transferEncoding == "quoted-printable");
    const std::string& encoded = part.encoded;
    std::size_t start = 0;
    while (start < encoded.size()) {
      std::size_t end = encoded.find("\r\n", start);
      check(end != std::string::npos);
      check(encoded.find_first_of("\r\n", start) == end);
      check(end - start <= 78);
      start = end + 2;
    }
  }
  return 0;
}
