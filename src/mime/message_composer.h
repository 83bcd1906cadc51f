// Turns what a run says about its message into the envelope and the MIME text that the transport
// sends.
#pragma once

#include <memory>
#include <string>

#include "mime/outgoing_message.h"
#include "system/clock.h"
#include "system/file_system.h"

namespace quillet {

// The message as the options describe it. Texts are 8-bit as given (UTF-8, or else read as
// Windows-1252). Address fields are lists separated by commas or semicolons.
struct MailMessage {
  std::string from;  // the sender address setting: From header and MAIL FROM
  std::string to;
  std::string cc;
  std::string bcc;  // goes into the envelope only, never into a header
  std::string replyTo;
  std::string subject;
  std::string body;
  bool bodyIsHtml = false;     // true: multipart/alternative with a generated text/plain rendition
  std::string attachmentPath;  // empty: no attachment; otherwise a readable regular file
};

struct ComposedMessage {
  bool ok = false;
  std::string error;  // when !ok: why the message cannot be sent, one line for a person
  Envelope envelope;
  std::unique_ptr<MessageSource> source;  // streams the attachment from disk when there is one
};

// Builds the envelope and the message. Refuses (ok false, nothing opened) a message without a
// sender or recipient, or with an address that is not a mailbox or holds CR, LF or NUL.
ComposedMessage composeMessage(const MailMessage& message, FileSystem& fileSystem, Clock& clock);

}  // namespace quillet
