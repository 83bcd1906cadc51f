// Sending through Microsoft Graph, in the message's MIME form: user: sendMail for a person
// (/me) or for an application that names the mailbox (/users/{account}), the body the message in
// base64 as "text/plain" (https://learn.microsoft.com/graph/api/user-sendmail).
//
// What Microsoft documents, and what follows from it:
//  - One request takes at most 4 MB. A larger message goes as a draft made from the message
//    without its attachment (user: create message, also MIME), the attachment added to the draft,
//    and the draft sent (message: send). Drafts need Mail.ReadWrite, which Mail.Send does not
//    grant: without it a large message is refused before anything is sent.
//  - An attachment under 3 MB is added in one request (message: add attachment); from 3 MB to
//    150 MB through an upload session (attachment: createUploadSession), whose upload address
//    lies on another host and carries its own credential: it never gets the Graph token. Ranges
//    go in order, each under 4 MB, as nextExpectedRanges asks
//    (https://learn.microsoft.com/graph/outlook-large-attachments).
//  - A draft left by a failure on the way is deleted before the send ends.
#pragma once

#include <cstdint>
#include <string>

#include "mailapi/api_caller.h"
#include "mime/outgoing_message.h"

namespace quillet {

// "4 MB" and "3 MB" taken as MiB: the larger reading of the request limit, the one under which a
// file that may not use an upload session (under 3 MiB) still fits a request as base64.
inline constexpr std::uint64_t kGraphRequestLimit = 4 * 1024 * 1024;
inline constexpr std::uint64_t kGraphUploadSessionMinimum = 3 * 1024 * 1024;
inline constexpr std::uint64_t kGraphAttachmentLimit = 150 * 1024 * 1024;
// The bytes of one PUT of an upload session: under 4 MB by either reading of "MB", and a multiple
// of 320 KiB, the granule that Microsoft's upload sessions elsewhere (OneDrive) require.
inline constexpr std::uint64_t kGraphUploadChunk = 12 * 320 * 1024;

struct GraphAccount {
  std::string apiUrl;        // e.g. https://graph.microsoft.com, without a trailing slash
  std::string mailbox;       // the account's address
  bool application = false;  // the app signs in as itself and names the mailbox
  bool largeMail = false;    // the sign-in asked for Mail.ReadWrite: drafts may be made
};

// Sends `message` (with the envelope's Bcc field in front, since Graph takes the recipients from
// the message's own fields) for `account`. The contract of MailTransport::send: status 0 once
// Graph has accepted the message (202), otherwise a failure whose reason says which step failed
// and what Graph said.
SendResult sendThroughGraph(ApiCaller& api, const GraphAccount& account, const Envelope& envelope,
                            MessageSource& message);

}  // namespace quillet
