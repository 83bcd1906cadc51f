// The seam between the submission and the wire: one call that hands a finished message to an SMTP
// server. The SMTP client implements it; tests of the code above it may put their own in its place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The mail system's server settings, one field per setting of the submission.
struct ServerSettings {
  std::string server;        // host name or address literal
  std::string port;          // as given; empty means 25
  bool authenticate = true;  // log in when the server offers AUTH
  int sendUsing = 2;         // 2: send to the SMTP server above (the only method we support)
  std::string userName;
  std::string senderAddress;
  std::string password;
  bool useSsl = true;  // port 465: implicit TLS; any other port: STARTTLS, required
};

// Who the message goes from and to on the wire (RFC 5321 paths, without angle brackets). The
// recipients are every mailbox of To, Cc and Bcc, each once.
struct Envelope {
  std::string mailFrom;
  std::vector<std::string> recipients;
};

// The message text, produced piece by piece so that an attachment never has to sit in memory.
// Lines end in CRLF; the text is not dot-stuffed (the transport does that).
class MessageSource {
 public:
  virtual ~MessageSource() = default;
  // The exact number of bytes that next() will deliver in all, known before the first call.
  virtual std::uint64_t size() const = 0;
  // Sets `chunk` to the next piece, which stays valid until the next call; an empty chunk means
  // the end. Returns false when the text cannot be produced (e.g. the attachment became
  // unreadable), with a reason for a person in `error`.
  virtual bool next(std::string_view* chunk, std::string* error) = 0;
};

// How a send ended. `status` 0: the server accepted the message. Any other value is a failure and
// `reason` is one line for a person: the server's own reply, or the local cause.
struct SendResult {
  int status = 0;
  std::string reason;
};

class MailTransport {
 public:
  virtual ~MailTransport() = default;
  virtual SendResult send(const ServerSettings& settings, const Envelope& envelope,
                          MessageSource& message) = 0;
};

}  // namespace quillet
