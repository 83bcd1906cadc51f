// The SMTP client: our MailTransport over TCP and OpenSSL (RFC 5321 with STARTTLS, AUTH,
// PIPELINING and SIZE; implicit TLS on port 465).
//
// One send is one connection: greeting, EHLO (HELO when EHLO is refused and TLS is not wanted),
// TLS when the use-SSL setting asks for it, AUTH when asked for and offered, one transaction, QUIT.
// Every flight of commands leaves in one write, and commands are pipelined where the server
// allows, so a send takes as few round trips as the protocol permits.
#pragma once

#include <chrono>

#include "smtp/mail_transport.h"

namespace quillet {

struct SmtpTimeouts {
  std::chrono::milliseconds connect{30000};        // each address tried
  std::chrono::milliseconds reply{30000};          // every reply but the one after the data
  std::chrono::milliseconds dataReply{120000};     // the reply after the final "."
  std::chrono::milliseconds stalledUpload{30000};  // an upload that makes no progress

  // The defaults, or all four set to QUILLET_TEST_TIMEOUT_MS milliseconds when that variable is
  // set: a setting meant for tests only.
  static SmtpTimeouts fromEnvironment();
};

class SmtpClient final : public MailTransport {
 public:
  explicit SmtpClient(SmtpTimeouts timeouts = SmtpTimeouts::fromEnvironment());

  // Sends `message` to every recipient of `envelope`, or to none: when the server refuses any
  // recipient the message data is never sent. Status 0: the server accepted the message. Any
  // other status is a failure: the server's reply code when a reply of the server caused it,
  // 1 for a local cause; `reason` is then one printable line that never contains the password.
  // What the server sends is untrusted: malformed or oversized replies end the send as a
  // protocol error.
  SendResult send(const ServerSettings& settings, const Envelope& envelope,
                  MessageSource& message) override;

 private:
  SmtpTimeouts timeouts_;
};

}  // namespace quillet
