/*
 * Splits the text at CRLF and hands encodeLine one line at a time, without its break. encodeLine
 * turns each byte into a token of one or three characters and puts a soft break before a token
 * that would not fit. The CRLF is copied through outside it, so real line ends are never escaped.
 */
#include "mime/quoted_printable.h"

namespace quillet {

namespace {

constexpr std::size_t kMaxLine = 76;
constexpr char kHex[] = "0123456789ABCDEF";

void encodeLine(std::string_view line, std::string* out) {
  std::size_t lineLength = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    auto b = static_cast<unsigned char>(line[i]);
    bool last = i + 1 == line.size();
    char token[3];
    std::size_t tokenLength = 1;
    bool literal = (b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !last);
    if (literal) {
      token[0] = static_cast<char>(b);
    } else {
      token[0] = '=';
      token[1] = kHex[b >> 4];
      token[2] = kHex[b & 0x0F];
      tokenLength = 3;
    }
    // Room for the "=" of a soft break, unless this token ends the line.
    std::size_t limit = last ? kMaxLine : kMaxLine - 1;
    // Checked before the token is written, so an escape is never split: after 74 characters a
    // final =FF would reach 77, so it moves to a new line.
    if (lineLength + tokenLength > limit) {
      out->append("=\r\n");
      lineLength = 0;
    }
    out->append(token, tokenLength);
    lineLength += tokenLength;
  }
}

}  // namespace

std::string encodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) {
      encodeLine(text.substr(start), &out);
      break;
    }
    encodeLine(text.substr(start, end - start), &out);
    out.append("\r\n");
    start = end + 2;
  }
  return out;
}

}  // namespace quillet
