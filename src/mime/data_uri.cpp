#include "mime/data_uri.h"

#include <cstdint>

#include "mime/percent_escapes.h"

namespace quillet {

namespace {

bool startsWithAnyCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i])
      return false;
  }
  return true;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

bool isDataUri(std::string_view uri) {
  return startsWithAnyCase(uri, "data:");
}

bool decodeDataUri(std::string_view uri, std::string* content, std::string* error) {
  content->clear();
  if (!isDataUri(uri)) {
    *error = "not a data: URI";
    return false;
  }
  std::size_t comma = uri.find(',');
  if (comma == std::string_view::npos) {
    *error = "a data: URI without its comma";
    return false;
  }
  std::string_view header = uri.substr(5, comma - 5);
  while (!header.empty() && isAsciiSpace(header.back()))
    header.remove_suffix(1);
  std::size_t semicolon = header.rfind(';');
  std::string_view last = semicolon == std::string_view::npos ? "" : header.substr(semicolon + 1);
  while (!last.empty() && isAsciiSpace(last.front()))
    last.remove_prefix(1);
  if (last.size() != 6 || !startsWithAnyCase(last, "base64")) {
    *error = "a data: URI that is not base64";
    return false;
  }

  // The forgiving base64 of the web: escapes and white space out, then groups of four, with one
  // or two "=" allowed only at the very end.
  std::string letters;
  for (char c : percentDecoded(uri.substr(comma + 1))) {
    if (!isAsciiSpace(c))
      letters += c;
  }
  if (letters.size() % 4 == 0 && letters.ends_with("=")) {
    letters.pop_back();
    if (letters.ends_with("="))
      letters.pop_back();
  }
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : letters) {
    int value = base64Value(c);
    if (value < 0 || letters.size() % 4 == 1) {
      content->clear();
      *error = "a data: URI whose base64 does not decode";
      return false;
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      *content += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return true;
}

}  // namespace quillet
