#include "system/line_end.h"

namespace quillet {

std::string withLineEnds(std::string_view text, std::string_view lineEnd) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
      out += lineEnd;
    else
      out += text[i];
  }
  return out;
}

std::string foldedToOneLine(std::string reason) {
  for (char& c : reason) {
    if (c == '\r' || c == '\n')
      c = ' ';
  }
  return reason;
}

}  // namespace quillet
