/*
 * Sends a message through Microsoft Graph: in one sendMail request when its base64 fits the limit,
 * and otherwise as a draft. DraftSend makes the draft without the attachment, adds the attachment
 * in one request or in chunks, and then sends it. A failure after the draft exists leads to its
 * deletion, except when the message may already have gone. All requests go through one ApiCaller
 * and so share its token and wait budget.
 */
#include "mailapi/graph_transport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

#include "mailapi/api_answer.h"
#include "mailapi/request_body.h"
#include "oauth/url_encoding.h"

namespace quillet {
namespace {

using Json = nlohmann::json;

// Writes the exact count in bytes, so a size just over a limit is not rounded to the limit itself.
std::string megabytes(std::uint64_t bytes) {
  return std::to_string(bytes) + " bytes";
}

// Takes one exact status, because the steps differ: 201 for something made, 202 for a message
// taken, 200 for a chunk with more to come.
bool accepted(const ApiOutcome& outcome, long status) {
  return outcome.answered && outcome.response.status == status;
}

// One send's draft: made, filled, sent, and deleted when anything fails on the way.
class DraftSend {
 public:
  // Holds references to the caller and the account, which must outlive it; `user` is the address
  // that the draft's paths are built on.
  DraftSend(ApiCaller& api, const GraphAccount& account, std::string user)
      : api_(api), account_(account), user_(std::move(user)) {}

  SendResult run(const Envelope& envelope, MessageSource& message, std::uint64_t size);

 private:
  // The draft's address.
  std::string draft() const { return user_ + "/messages/" + percentEncoded(draftId_); }
  SendResult attachSmall(FileCursor& file, const SeparableAttachment& parts);
  SendResult attachLarge(FileCursor& file, const SeparableAttachment& parts);
  // `result` after deleting the draft, which says so when the draft stays.
  SendResult withoutDraft(SendResult result);

  ApiCaller& api_;
  const GraphAccount& account_;
  std::string user_;
  // Empty until run() has the id from Graph; draft() makes a usable address only after that.
  std::string draftId_;
};

// Checks permission, sizes and the file before the first request, so that a message that cannot go
// leaves no draft behind. From then on each early return has to settle what becomes of the draft.
SendResult DraftSend::run(const Envelope& envelope, MessageSource& message, std::uint64_t size) {
  const std::string& api = api_.apiName();
  if (!account_.largeMail) {
    return api_.failure(
        "the message is " + megabytes(size) + ", more than " + api +
            " takes in one request (4 MB in base64); a larger one goes as a draft, which needs "
            "the permission Mail.ReadWrite that this sign-in did not ask for: sign in again with "
            "quillet -oauth-login ... -via graph -largemail yes (an administrator may have to "
            "consent to Mail.ReadWrite)",
        FailureKind::signIn);
  }
  const SeparableAttachment* parts = message.separableAttachment();
  if (parts == nullptr) {
    return api_.failure("the message is " + megabytes(size) + ", more than " + api +
                            " takes in one request (4 MB in base64), and has no attachment that "
                            "could go apart",
                        FailureKind::refused);
  }
  // The Bcc field goes in front here too, since the draft is what Graph takes the recipients from.
  TextBody without(envelope.bccField + parts->messageWithout);
  Base64Body draftBody(without);
  // The limit applies to the base64, which turns 3 bytes into 4 characters, while the reason names
  // the size before encoding.
  if (draftBody.size() > kGraphRequestLimit) {
    return api_.failure("the message without its attachment is " + megabytes(without.size()) +
                            ", still more than " + api + " takes in one request (4 MB in base64)",
                        FailureKind::refused);
  }
  if (parts->size > kGraphAttachmentLimit) {
    return api_.failure(
        "the attachment is " + megabytes(parts->size) + ", more than the 150 MB " + api + " takes",
        FailureKind::refused);
  }
  std::string error;
  std::unique_ptr<ReadableFile> file = message.openAttachment(&error);
  if (!file)
    return api_.failure(error, FailureKind::local);
  // The cursor reads from `file`, so `file` has to stay open until the attachment is up.
  FileCursor cursor(*file, parts->name);

  ApiRequest create;
  create.url = user_ + "/messages";
  create.headers = {{"Content-Type", "text/plain"}};
  create.body = &draftBody;
  create.carriesMessage = true;
  create.what = "the draft";
  ApiOutcome made = api_.call(create);
  std::optional<std::string> id;
  if (accepted(made, 201))
    id = readIdentifier(made.response);
  // Without an id the draft cannot be addressed, and so not deleted either; the reason can only
  // tell the user where to look.
  if (!id) {
    SendResult result = accepted(made, 201) ? api_.failure(api_.subject() +
                                                               " made the draft but gave no id "
                                                               "for it",
                                                           FailureKind::protocol)
                                            : api_.failure(create, made);
    // A draft whose creation got no answer, or no id, may exist all the same.
    if (accepted(made, 201) || (!made.answered && made.failure.bodySentInFull))
      result.reason += "; a draft may be left in the Drafts folder of " + account_.mailbox;
    return result;
  }
  // Must be set before the attachment steps, the sending and the deletion, which all build their
  // address from it.
  draftId_ = *id;

  // A size equal to the minimum already takes the upload session.
  SendResult attached = parts->size < kGraphUploadSessionMinimum ? attachSmall(cursor, *parts)
                                                                 : attachLarge(cursor, *parts);
  if (attached.status != 0)
    return withoutDraft(std::move(attached));

  ApiRequest send;
  send.url = draft() + "/send";
  TextBody nothing("");
  // An empty body, as the draft already holds everything that is to be sent.
  send.body = &nothing;
  send.carriesMessage = true;
  send.sendsMessage = true;
  send.what = "the message";
  ApiOutcome sent = api_.call(send);
  if (accepted(sent, 202))
    return {0, ""};
  SendResult result = api_.failure(send, sent);
  // A send whose answer went missing may have gone: the draft is then the sent message.
  if (result.inDoubt)
    return result;
  // Here the message is known not to be in doubt, so the draft is only a leftover.
  return withoutDraft(std::move(result));
}

// Streams one JSON object in three pieces: the text up to the open quote of contentBytes, the
// file's base64, and the closing quote and brace. Base64 has no characters that JSON would need
// escaped.
SendResult DraftSend::attachSmall(FileCursor& file, const SeparableAttachment& parts) {
  // The JSON around the attachment's base64 is small; the base64 is streamed from the file.
  auto quoted = [](const std::string& text) {
    // dump() adds the quotes and escapes. The replace handler puts a replacement character for
    // invalid UTF-8 in a file name, where the default would throw.
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  TextBody before(
      "{\"@odata.type\":\"#microsoft.graph.fileAttachment\",\"name\":" + quoted(parts.name) +
      ",\"contentType\":" + quoted(parts.contentType) + ",\"contentBytes\":\"");
  FileRangeBody content(file, 0, parts.size);
  Base64Body encoded(content);
  TextBody after("\"}");
  // Holds pointers to the three pieces, which therefore have to live until the call is over.
  JoinedBody body({&before, &encoded, &after});

  ApiRequest request;
  request.url = draft() + "/attachments";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = &body;
  request.carriesMessage = true;
  request.what = "the attachment";
  ApiOutcome outcome = api_.call(request);
  return accepted(outcome, 201) ? SendResult{0, ""} : api_.failure(request, outcome);
}

// Opens an upload session and sends the file in chunks, from wherever the server says to go on.
// Only a 201 ends it well; a 200 asks for more.
SendResult DraftSend::attachLarge(FileCursor& file, const SeparableAttachment& parts) {
  Json item = {{"AttachmentItem",
                {{"attachmentType", "file"},
                 {"name", parts.name},
                 {"size", parts.size},
                 {"contentType", parts.contentType}}}};
  TextBody sessionBody(item.dump(-1, ' ', false, Json::error_handler_t::replace));
  ApiRequest create;
  create.url = draft() + "/attachments/createUploadSession";
  create.headers = {{"Content-Type", "application/json"}};
  create.body = &sessionBody;
  create.what = "the upload session";
  ApiOutcome made = api_.call(create);
  if (!accepted(made, 201))
    return api_.failure(create, made);
  std::optional<UploadSession> session = readUploadSession(made.response);
  if (!session) {
    return api_.failure(api_.subject() + " made an upload session without an https address",
                        FailureKind::protocol);
  }

  const std::uint64_t total = parts.size;
  // Rounded up: 10 bytes in chunks of 4 would make 3 chunks. The loop then allows rounds 0 to 10,
  // so 11 requests, before it gives up.
  const std::uint64_t chunks = (total + kGraphUploadChunk - 1) / kGraphUploadChunk;
  std::uint64_t start = session->nextStart;
  for (std::uint64_t round = 0;; ++round) {
    // The server says where to go on; one that keeps going back gets a bounded number of tries.
    if (start >= total || round > 2 * chunks + 4) {
      return api_.failure(api_.subject() + "'s upload session asked for byte " +
                              std::to_string(start) + " of " + std::to_string(total),
                          FailureKind::protocol);
    }
    const std::uint64_t length = std::min(kGraphUploadChunk, total - start);
    // The last byte is inclusive, hence the minus one: 4 bytes from 0 are "0-3".
    const std::string range = std::to_string(start) + "-" + std::to_string(start + length - 1);
    // Made for each chunk from the server's offset, so a step back simply reads those bytes of the
    // file again.
    FileRangeBody content(file, start, length);
    ApiRequest put;
    put.method = "PUT";
    put.url = session->uploadUrl;
    put.withToken = false;  // the address carries its own credential
    put.headers = {{"Content-Type", "application/octet-stream"},
                   {"Content-Range", "bytes " + range + "/" + std::to_string(total)}};
    put.body = &content;
    put.what = "bytes " + range + " of the attachment";
    ApiOutcome outcome = api_.call(put);
    if (accepted(outcome, 201))
      return {0, ""};
    if (!accepted(outcome, 200))
      return api_.failure(put, outcome);
    // Without a next offset in the answer, the chunk counts as received in full. If that reaches
    // the total without a 201, the check at the top of the loop reports a protocol failure.
    start = readNextExpectedStart(outcome.response).value_or(start + length);
  }
}

// Keeps the status and kind of the original failure: a deletion that fails only adds to the
// reason, so it cannot hide why the send failed.
SendResult DraftSend::withoutDraft(SendResult result) {
  ApiRequest remove;
  remove.method = "DELETE";
  remove.url = draft();
  remove.what = "the draft's deletion";
  ApiOutcome outcome = api_.call(remove);
  if (!outcome.answered || outcome.response.status / 100 != 2) {
    SendResult why = api_.failure(remove, outcome);
    result.reason += "; the draft could not be deleted (" + why.reason +
                     "): delete it from the Drafts folder of " + account_.mailbox;
  }
  return result;
}

}  // namespace

// An application names the mailbox in the path, and a signed-in user is "me". The name is
// percent-encoded because it becomes one segment of the path.
SendResult sendThroughGraph(ApiCaller& api, const GraphAccount& account, const Envelope& envelope,
                            MessageSource& message) {
  const std::string user =
      account.apiUrl +
      (account.application ? "/v1.0/users/" + percentEncoded(account.mailbox) : "/v1.0/me");
  MessageBody raw(message, envelope.bccField);
  Base64Body encoded(raw);
  // Measured after encoding, with the Bcc field included, since that is what the request would
  // carry.
  if (encoded.size() > kGraphRequestLimit) {
    DraftSend draft(api, account, user);
    // The size handed over is the one before encoding and is used for the reasons only.
    return draft.run(envelope, message, raw.size());
  }
  ApiRequest request;
  request.url = user + "/sendMail";
  request.headers = {{"Content-Type", "text/plain"}};
  request.body = &encoded;
  request.carriesMessage = true;
  request.sendsMessage = true;
  request.what = "the message";
  ApiOutcome outcome = api.call(request);
  // Only 202 counts as success here; another 2xx becomes a protocol failure.
  if (accepted(outcome, 202))
    return {0, ""};
  return api.failure(request, outcome);
}

}  // namespace quillet
