#include "smtp/dot_stuffer.h"

#include <cstring>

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
    // Copy the rest of the line in one go; memchr keeps the scan fast on long messages.
    const char* from = text.data() + position;
    std::size_t left = text.size() - position;
    const void* lf = std::memchr(from, '\n', left);
    std::size_t lineLength = lf != nullptr ? static_cast<const char*>(lf) - from : left;
    const void* cr = std::memchr(from, '\r', lineLength);
    if (cr != nullptr) {
      lineLength = static_cast<const char*>(cr) - from;
    }
    std::size_t end =
        lf == nullptr && cr == nullptr ? std::string_view::npos : position + lineLength;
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
