// Turns what a run says about its message into the envelope and the MIME text that the transport
// sends.
#pragma once

#include <memory>
#include <string>
#include <vector>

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
  // The body is a body file's text: it goes as multipart/alternative, as HTML with a plain-text
  // rendition when it holds HTML markup (mime/html_markup.h), otherwise as the text itself in the
  // text/plain part and shown as written in the HTML part. False: a plain-text body.
  bool bodyFromFile = false;
  // For an HTML body from a file: the folder that holds the body file (empty: the working
  // directory), whose pictures go with the HTML as inline parts (mime/inline_images.h) ...
  std::string bodyFolder;
  // ... unless this is false: the HTML then goes exactly as it is.
  bool inlineImages = true;
  std::string attachmentPath;  // empty: no attachment; otherwise a readable regular file
};

struct ComposedMessage {
  bool ok = false;
  std::string error;  // when !ok: why the message cannot be sent, one line for a person
  // When !ok: the fault lies with this machine (the HTML module cannot be loaded, no random
  // numbers), not with the message.
  bool localFault = false;
  Envelope envelope;
  std::unique_ptr<MessageSource> source;  // streams the attachment and the pictures from disk
  // When ok: one line for each picture of the HTML that stays as it is, and why.
  std::vector<std::string> warnings;
};

// Builds the envelope and the message. A body file's HTML whose pictures are embedded goes as
// multipart/related (the HTML, then each picture, inline) inside the multipart/alternative; a
// text attachment (text/plain, text/csv, ...) that is valid UTF-8 beyond ASCII names its charset.
// Refuses (ok false, nothing opened) a message without a
// sender or recipient, or with an address that is not a mailbox or holds CR, LF or NUL, and one
// whose HTML body cannot be rendered because the HTML module cannot be loaded.
//
// International addresses: a message whose addresses all have ASCII local parts carries ASCII
// only, every international domain as its A-labels, in the envelope and the header fields alike,
// whatever the server offers; it can then travel any path. A message with a local part in Unicode
// anywhere (sender, recipients, Reply-To) carries every address in UTF-8 with U-labels, in the
// envelope and the header fields (RFC 6532), and sets Envelope::smtpUtf8Address; display names
// and the subject stay encoded-words either way.
ComposedMessage composeMessage(const MailMessage& message, FileSystem& fileSystem, Clock& clock);

}  // namespace quillet
