// What the composer produces and the transport consumes: the envelope and the message text as a
// stream. Kept apart from the transport seam (smtp/mail_transport.h) so that composition does not
// depend on how a message is sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "system/file_system.h"

namespace quillet {

// Who the message goes from and to on the wire (RFC 5321 paths, without angle brackets). The
// recipients are every mailbox of To, Cc and Bcc, each once.
struct Envelope {
  std::string mailFrom;
  std::vector<std::string> recipients;
  // Empty for a message of ASCII addresses (international domains as A-labels). Otherwise the
  // first address of the message whose local part is not ASCII, in UTF-8: the paths and the
  // header fields then carry UTF-8 (RFC 6531, 6532), and the message may go only to a server that
  // offers SMTPUTF8, with that parameter on MAIL.
  std::string smtpUtf8Address;
  // The Bcc recipients as a header field ("Bcc: ...\r\n"), in the form the message's other
  // address fields have; empty without Bcc recipients. Never part of the message text: SMTP takes
  // the recipients from the envelope, and a Bcc field would show them to everyone. Only a
  // transport that takes the recipients from the message's own fields (the mail APIs, which keep
  // the Bcc field from the other recipients) puts it in front of the text.
  std::string bccField;

  bool needsSmtpUtf8() const { return !smtpUtf8Address.empty(); }
};

// The attachment of a message, for a transport that hands an attachment over apart from the rest
// (Microsoft Graph takes at most 4 MB in one request, so a larger file goes in pieces of its own).
struct SeparableAttachment {
  std::string name;         // its file name (UTF-8), as the message names it
  std::string contentType;  // its media type, as the message gives it
  std::uint64_t size = 0;   // the bytes of the file
  // The whole message without the attachment's part: the same header fields and body, with the
  // attachment's part left out of the multipart/mixed (CRLF lines).
  std::string messageWithout;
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

  // The message's attachment when it can be handed over apart, else null (a message without one,
  // or one read back whole from elsewhere). Valid as long as the source.
  virtual const SeparableAttachment* separableAttachment() const { return nullptr; }
  // Opens the attachment's file to read its bytes from the start, for as long as the caller keeps
  // it. Null with a reason in `error` when it cannot be opened (or there is none).
  virtual std::unique_ptr<ReadableFile> openAttachment(std::string* error) {
    *error = "the message has no attachment that can go apart";
    return nullptr;
  }
};

}  // namespace quillet
