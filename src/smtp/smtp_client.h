// The SMTP client: our MailTransport over TCP and OpenSSL (RFC 5321 with STARTTLS, AUTH,
// PIPELINING and SIZE; implicit TLS on port 465).
//
// A send is one connection: greeting, EHLO (HELO when EHLO is refused and TLS is not wanted),
// TLS when the use-SSL setting asks for it, AUTH when asked for and offered, the transactions
// (one, or one per batch of recipients when the server limits them; then those of any further
// messages), QUIT. Every flight of
// commands leaves in one write, and commands are pipelined where the server allows, so a send
// takes as few round trips as the protocol permits.
#pragma once

#include "smtp/mail_transport.h"
#include "smtp/smtp_session.h"

namespace quillet {

class SmtpClient final : public MailTransport {
 public:
  // `trace` (borrowed, kept for every send) receives each conversation (SmtpSession).
  // `connector` (borrowed) opens the connections: TCP, or a peer in memory in tests.
  explicit SmtpClient(SmtpTimeouts timeouts = SmtpTimeouts::fromEnvironment(),
                      ProtocolTrace& trace = noTrace(), Connector& connector = tcpConnector());

  // Sends `message` to every recipient of `envelope`, or to none: when the server refuses any
  // recipient the message data is never sent. Status 0: the server accepted the message for every
  // recipient. Any other status is a failure: the server's reply code when a reply of the server
  // caused it, 1 for a local cause; `reason` is then one printable line that never shows the
  // credentials, and that names the recipients who got the message when a send split into
  // several transactions failed part way. What the server sends is untrusted: malformed,
  // oversized or unasked-for replies end the send as a protocol error.
  SendResult send(const ServerSettings& settings, const Envelope& envelope,
                  MessageSource& message) override;

  // send() for the first message, then the messages `following` hands out on the same
  // connection, one transaction each: the first commands of each leave pipelined in the flight
  // that ends the message before it, so each further message costs one round trip. A refusal of a
  // message at its end does not end the connection; any other failure does (QUIT), and no more
  // messages are asked for. A message whose connection was lost with the one before it is settled
  // as not sent (beforeMessage).
  SendResult sendAll(const ServerSettings& settings, const Envelope& envelope,
                     MessageSource& message, FollowingMessages& following) override;

 private:
  SmtpTimeouts timeouts_;
  ProtocolTrace& trace_;
  Connector& connector_;
};

}  // namespace quillet
