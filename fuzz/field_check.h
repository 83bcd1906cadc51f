// Checks shared by the fuzz targets that produce header fields: what any reader of a message may
// rely on, whatever the input was.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

namespace quillet::fuzz {

inline void check(bool condition) {
  if (!condition)
    __builtin_trap();
}

// `field` is one header field as it goes on the wire: it starts with `name` and ": ", its lines
// end in CRLF with no other CR or LF, none is longer than 998 characters, and every line after
// the first is a continuation (starts with white space), so it can never begin another field.
inline void checkField(std::string_view field, std::string_view name) {
  check(field.substr(0, name.size()) == name && field.substr(name.size(), 1) == ":");
  check(field.size() >= 2 && field.substr(field.size() - 2) == "\r\n");
  std::size_t start = 0;
  while (start < field.size()) {
    std::size_t end = field.find("\r\n", start);
    check(end != std::string_view::npos);
    std::string_view line = field.substr(start, end - start);
    check(line.find_first_of("\r\n") == std::string_view::npos);
    check(line.size() <= 998);
    if (start > 0)
      check(!line.empty() && (line[0] == ' ' || line[0] == '\t'));
    start = end + 2;
  }
}

// The field's value as a reader sees it: the lines joined again (each CRLF before white space
// removed) and the name, the colon and one space after it taken off. Call checkField first.
inline std::string unfoldedValue(std::string_view field, std::string_view name) {
  std::string value;
  value.reserve(field.size());
  std::string_view rest = field.substr(name.size() + 1);
  rest.remove_suffix(2);
  if (!rest.empty() && rest[0] == ' ')
    rest.remove_prefix(1);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest.substr(i, 2) == "\r\n") {
      ++i;
      continue;
    }
    value += rest[i];
  }
  return value;
}

inline bool decodeBase64(std::string_view text, std::string* out) {
  auto digit = [](char c) -> int {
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
  };
  if (text.size() % 4 != 0)
    return false;
  out->clear();
  out->reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      if (padding)
        return false;
      values[k] = digit(c);
      if (values[k] < 0)
        return false;
    }
    unsigned bits = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
    out->push_back(static_cast<char>(bits >> 16));
    if (padding < 2)
      out->push_back(static_cast<char>((bits >> 8) & 0xff));
    if (padding < 1)
      out->push_back(static_cast<char>(bits & 0xff));
  }
  return true;
}

// Decodes a value of "=?utf-8?B?...?=" words and plain text as readers do (RFC 2047 section 6.2):
// each word decoded, the white space between two adjacent words dropped, all other text and white
// space kept. False when the value holds no such word or a malformed one.
inline bool decodeEncodedWords(std::string_view value, std::string* text) {
  text->clear();
  text->reserve(value.size());
  constexpr std::string_view kPrefix = "=?utf-8?B?";
  std::size_t i = 0;
  bool any = false;
  bool previousWasWord = false;
  std::string pendingSpace;
  while (i < value.size()) {
    if (value[i] == ' ' || value[i] == '\t') {
      pendingSpace += value[i++];
      continue;
    }
    std::size_t end = value.find_first_of(" \t", i);
    std::string_view token = value.substr(i, end == std::string_view::npos ? value.npos : end - i);
    i += token.size();
    bool isWord = token.substr(0, kPrefix.size()) == kPrefix;
    if (!isWord) {
      *text += pendingSpace;
      *text += token;
    } else {
      if (token.size() < kPrefix.size() + 2 || token.size() > 75 ||
          token.substr(token.size() - 2) != "?=")
        return false;
      std::string decoded;
      if (!decodeBase64(token.substr(kPrefix.size(), token.size() - kPrefix.size() - 2), &decoded))
        return false;
      if (!previousWasWord)
        *text += pendingSpace;
      *text += decoded;
      any = true;
    }
    previousWasWord = isWord;
    pendingSpace.clear();
  }
  *text += pendingSpace;
  return any;
}

}  // namespace quillet::fuzz
