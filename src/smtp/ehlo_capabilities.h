// What the server says it can do, from its reply to EHLO (RFC 5321 section 4.1.1.1). The reply is
// untrusted server data; unknown or malformed lines are ignored.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "smtp/smtp_reply.h"

namespace quillet {

struct EhloCapabilities {
  bool startTls = false;        // RFC 3207
  bool pipelining = false;      // RFC 2920
  bool size = false;            // RFC 1870: MAIL FROM takes SIZE=
  std::uint64_t sizeLimit = 0;  // 0: no limit announced
  bool eightBitMime = false;
  bool smtpUtf8 = false;  // RFC 6531: UTF-8 in paths and header fields, with MAIL ... SMTPUTF8
  bool auth = false;      // RFC 4954: an AUTH line was present
  std::set<std::string> authMechanisms;  // upper case, as offered
};

// Reads the keywords of a positive EHLO reply. The first line is the server's greeting and carries
// no keyword. Keywords are matched without regard to case; both "AUTH PLAIN" and the older
// "AUTH=PLAIN" spelling count.
EhloCapabilities parseEhloCapabilities(const SmtpReply& reply);

}  // namespace quillet
