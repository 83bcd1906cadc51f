/*
 * Keeps the credential forms of a login as plain strings and searches each reply line for them
 * byte for byte, so a match needs the same case and must lie within one line.
 */
#include "smtp/credential_mask.h"

#include <algorithm>

namespace quillet {

void CredentialMask::add(std::string_view secret) {
  // An empty string is found in every text, so storing one would withhold every reply.
  if (!secret.empty() && std::find(secrets_.begin(), secrets_.end(), secret) == secrets_.end()) {
    secrets_.emplace_back(secret);
  }
}

bool CredentialMask::quotedIn(std::string_view text) const {
  for (const std::string& secret : secrets_) {
    if (text.find(secret) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool CredentialMask::quotedIn(const SmtpReply& reply) const {
  for (const std::string& line : reply.lines) {
    if (quotedIn(std::string_view(line))) {
      return true;
    }
  }
  return false;
}

std::string CredentialMask::describe(const SmtpReply& reply) const {
  if (quotedIn(reply)) {
    return std::to_string(reply.code) + " (the server's text is withheld: it quotes the login)";
  }
  return reply.describe();
}

}  // namespace quillet
