// What the composer produces and the transport consumes: the envelope and the message text as a
// stream. Kept apart from the transport seam (smtp/mail_transport.h) so that composition does not
// depend on how a message is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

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
  // Starts the text again from its beginning, for a further transaction: next() then delivers
  // the same size() bytes once more. Returns false when it cannot, with a reason in `error`.
  virtual bool restart(std::string* error) = 0;
};

}  // namespace quillet
