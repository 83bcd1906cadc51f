// A text body (plain or HTML) made ready for a MIME part: UTF-8, CRLF line ends, and the
// lightest transfer encoding that keeps it intact on any SMTP path.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

struct TextBody {
  std::string transferEncoding;  // "7bit" or "quoted-printable"
  std::string encoded;           // the part's content: CRLF lines, none over 76 / 78 characters
};

// Prepares `utf8Text` (already UTF-8): every CRLF, lone CR and lone LF becomes CRLF, and a text
// that does not end in a line break gets one. Stays 7bit when every line is printable ASCII (tab
// allowed) of at most 78 characters; otherwise quoted-printable, so that no line ever exceeds the
// 998-character limit and 8-bit text reaches servers without 8BITMIME intact.
TextBody prepareTextBody(std::string_view utf8Text);

// `text` with every CRLF, lone CR and lone LF made CRLF, and a final CRLF added to a non-empty
// text that lacks one.
std::string withCrlfLineEnds(std::string_view text);

}  // namespace quillet
