#include "delivery/dot_stuffer.h"

namespace quillet {

void DotStuffer::add(std::string_view text, std::string* out) {
  std::size_t position = 0;
  if (afterCr_ && !text.empty()) {
    // The CR that ended the previous piece already went out as CRLF.
    if (text[0] == '\n') {
      position = 1;
    }
    afterCr_ = false;
  }
  while (position < text.size()) {
    if (atLineStart_ && text[position] == '.') {
      *out += '.';
    }
    // Copy the rest of the line in one go: the common case is long runs without CR or LF.
    std::size_t end = text.find_first_of("\r\n", position);
    if (end == std::string_view::npos) {
      out->append(text.data() + position, text.size() - position);
      atLineStart_ = false;
      return;
    }
    out->append(text.data() + position, end - position);
    out->append("\r\n", 2);
    atLineStart_ = true;
    if (text[end] == '\r') {
      if (end + 1 == text.size()) {
        afterCr_ = true;
        return;
      }
      position = text[end + 1] == '\n' ? end + 2 : end + 1;
    } else {
      position = end + 1;
    }
  }
}

void DotStuffer::finish(std::string* out) {
  if (!atLineStart_) {
    out->append("\r\n", 2);
  }
  out->append(".\r\n", 3);
  atLineStart_ = true;
  afterCr_ = false;
}

}  // namespace quillet
