// Turns message text into the bytes that follow DATA (RFC 5321 section 4.5.2): every line end made
// CRLF, a "." added before each line that begins with ".", and the closing "." line at the end.
// Works on pieces of any size and split anywhere, so a message of any length streams through.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

class DotStuffer {
 public:
  // Appends the converted form of `text` to `out`. A CR LF pair, a bare LF and a bare CR each
  // become one CRLF, also when the pair is split across two calls.
  void add(std::string_view text, std::string* out);

  // Appends what ends the data: a line end when the text did not end with one, then ".\r\n".
  void finish(std::string* out);

 private:
  bool atLineStart_ = true;
  bool afterCr_ = false;  // the last byte was a CR whose LF, if any, is still to come
};

}  // namespace quillet
