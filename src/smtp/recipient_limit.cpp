/*
 * Tells a full transaction from a refused recipient by the reply's code, then its enhanced status
 * code, and reads the text only when that second code is absent.
 */
#include "smtp/recipient_limit.h"

#include <string_view>

namespace quillet {

namespace {

// `lowerNeedle` must already be in lower case, because only `text` is folded, and only its ASCII
// letters.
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
  // X.5.3 (RFC 3463): too many recipients.
  std::string enhanced = reply.enhancedStatus();
  // Dropping the class digit lets "4.5.3" and "5.5.3" both match as ".5.3".
  if (!enhanced.empty()) {
    return enhanced.substr(1) == ".5.3";
  }
  for (const std::string& line : reply.lines) {
    if (containsWithoutCase(line, "too many recipients")) {
      return true;
    }
  }
  return false;
}

}  // namespace quillet
