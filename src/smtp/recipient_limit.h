// A server's limit on the recipients of one transaction. A server that has as many as it takes
// answers each further RCPT with "452 4.5.3 too many recipients", and the client must then send
// the message to the rest in further transactions (RFC 5321 section 4.5.3.1.10).
#pragma once

#include <cstddef>

#include "smtp/smtp_reply.h"

namespace quillet {

// Every server must take at least this many recipients in one transaction (RFC 5321 section
// 4.5.3.1.8).
inline constexpr std::size_t kRecipientsEveryServerTakes = 100;

// While a server's limit is unknown, at most this many RCPT commands go in one flight. A server
// may count each RCPT past its limit as an error and hang up after a few: Postfix forgives the
// first 1000 beyond smtpd_recipient_limit, then counts every one and closes after 20 errors. A
// flight that stops at this size runs past any limit by at most as many.
inline constexpr std::size_t kRecipientsPerFlight = 1000;

// Whether a reply to RCPT (untrusted) says that the transaction is full rather than that this
// recipient is refused: a 452, or the 552 that servers following the older RFC 821 give, whose
// enhanced status code is X.5.3 or, lacking one, whose text says "too many recipients".
bool saysTooManyRecipients(const SmtpReply& reply);

}  // namespace quillet
