// Keeping credentials out of failure reasons. Only the server's replies during the login can
// quote what we sent there (a careless server echoes the response it refused), so only those
// replies are screened, and before anything else touches them: a reply that contains any form of
// any credential of the exchange, however short, loses its text altogether. Replacing just the
// matches would not do: what surrounds them would still give away a password that is a common
// word, or a single letter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "smtp/smtp_reply.h"

namespace quillet {

class CredentialMask {
 public:
  // Adds one form of a credential as it may appear in a reply: the secret itself, its base64, a
  // whole response line of the exchange. Empty texts are ignored.
  void add(std::string_view secret);

  // Whether any line of `reply` (untrusted, as received) contains any form added.
  bool quotedIn(const SmtpReply& reply) const;
  // Whether `text` (untrusted, as received or decoded) contains any form added.
  bool quotedIn(std::string_view text) const;

  // The reply as one line for a person (SmtpReply::describe), or, when it quotes a credential,
  // only its code and a note that its text is withheld.
  std::string describe(const SmtpReply& reply) const;

 private:
  std::vector<std::string> secrets_;
};

}  // namespace quillet
