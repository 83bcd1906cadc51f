// Sending through the Gmail API: users.messages.send at its upload address, the message as
// "message/rfc822" (https://developers.google.com/workspace/gmail/api/reference/rest/v1/
// users.messages/send; https://developers.google.com/workspace/gmail/api/guides/uploads).
//
// Up to 5 MB the message goes in one request (uploadType=media); above it, in a resumable upload
// session (uploadType=resumable): one request opens the session, whose address comes back in
// Location, and one PUT sends the message. An upload whose connection fails, or that the server
// answers with 5xx, is asked how far it got (Content-Range: bytes */N) and continued from there,
// a few times at most; Google's answer to that question also tells whether a message whose answer
// went missing was sent. The method takes at most 35 MB (its discovery document's maxSize,
// 36700160 bytes): a larger message is refused before anything is sent.
#pragma once

#include <cstdint>
#include <string>

#include "mailapi/api_caller.h"
#include "mime/outgoing_message.h"

namespace quillet {

inline constexpr std::uint64_t kGmailMessageLimit = 36700160;
inline constexpr std::uint64_t kGmailSimpleUploadLimit = 5 * 1024 * 1024;

// Sends `message` (with the envelope's Bcc field in front: Gmail sends to the recipients of the
// To, Cc and Bcc fields) through the Gmail API at `apiUrl` (e.g. https://gmail.googleapis.com) as
// the account signed in. The contract of MailTransport::send: status 0 once Gmail answered with
// the sent message's id.
SendResult sendThroughGmail(ApiCaller& api, const std::string& apiUrl, const Envelope& envelope,
                            MessageSource& message);

}  // namespace quillet
