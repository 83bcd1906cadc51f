/*
 * Makes the line ends uniform first, then picks the encoding. The order matters: both fitsSevenBit
 * and encodeQuotedPrintable take only CRLF as a line end and treat a lone CR or LF as data. Text
 * that fits is moved out as it is, without another copy.
 */
#include "mime/text_body.h"

#include "mime/quoted_printable.h"

namespace quillet {

namespace {

constexpr std::size_t kLongest7bitLine = 78;

bool fitsSevenBit(std::string_view crlfText) {
  std::size_t lineLength = 0;
  for (std::size_t i = 0; i < crlfText.size(); ++i) {
    auto b = static_cast<unsigned char>(crlfText[i]);
    if (b == '\r' && i + 1 < crlfText.size() && crlfText[i + 1] == '\n') {
      ++i;
      lineLength = 0;
      continue;
    }
    // A CR or LF that is not part of a CRLF ends up here and rules out 7bit.
    if ((b < 0x20 && b != '\t') || b >= 0x7F)
      return false;
    if (++lineLength > kLongest7bitLine)
      return false;
  }
  return true;
}

}  // namespace

std::string withCrlfLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      // Skips the LF of a CRLF, which would otherwise give a second line break.
      if (i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  if (!out.empty() && !out.ends_with("\r\n"))
    out += "\r\n";
  return out;
}

TextBody prepareTextBody(std::string_view utf8Text) {
  std::string text = withCrlfLineEnds(utf8Text);
  if (fitsSevenBit(text))
    return {"7bit", std::move(text)};
  return {"quoted-printable", encodeQuotedPrintable(text)};
}

}  // namespace quillet
