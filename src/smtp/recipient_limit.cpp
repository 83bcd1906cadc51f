#include "smtp/recipient_limit.h"

#include <string_view>

namespace quillet {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Splits a leading enhanced status code "C.SSS.DDD " (RFC 3463) off `text`: true with its subject
// and detail when there is one.
bool enhancedCode(std::string_view text, std::string_view* subject, std::string_view* detail) {
  if (text.size() < 5 || !isDigit(text[0]) || text[1] != '.') {
    return false;
  }
  std::size_t position = 2;
  auto number = [&](std::string_view* out) {
    std::size_t start = position;
    while (position < text.size() && isDigit(text[position]) && position - start < 3) {
      ++position;
    }
    *out = text.substr(start, position - start);
    return !out->empty();
  };
  if (!number(subject) || position >= text.size() || text[position] != '.') {
    return false;
  }
  ++position;
  return number(detail) && (position == text.size() || text[position] == ' ');
}

bool containsWithoutCase(std::string_view text, std::string_view lowerNeedle) {
  for (std::size_t at = 0; at + lowerNeedle.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < lowerNeedle.size() && same; ++i) {
      char c = text[at + i];
      same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == lowerNeedle[i];
    }
    if (same) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool saysTooManyRecipients(const SmtpReply& reply) {
  if ((reply.code != 452 && reply.code != 552) || reply.lines.empty()) {
    return false;
  }
  std::string_view first = reply.lines.front();
  std::string_view subject;
  std::string_view detail;
  if (enhancedCode(first, &subject, &detail)) {
    return subject == "5" && detail == "3";
  }
  for (const std::string& line : reply.lines) {
    if (containsWithoutCase(line, "too many recipients")) {
      return true;
    }
  }
  return false;
}

}  // namespace quillet
