#include "mime/text_as_html.h"

namespace quillet {

std::string plainTextAsHtml(std::string_view utf8Text) {
  std::string html =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n</head>\n<body>\n"
      "<pre style=\"white-space: pre-wrap; word-wrap: break-word\">\n";
  // HTML drops one line break right after <pre>: the one above, so a blank first line stays.
  html.reserve(html.size() + utf8Text.size() + utf8Text.size() / 8 + 32);
  for (char c : utf8Text) {
    switch (c) {
      case '&':
        html += "&amp;";
        break;
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      default:
        html += c;
    }
  }
  html += "</pre>\n</body>\n</html>\n";
  return html;
}

}  // namespace quillet
