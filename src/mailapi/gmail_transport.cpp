/*
 * Sends a message through the Gmail API, in one request when it is small and through an upload
 * session otherwise. Both ways share one ApiRequest, which is changed to a PUT once the session is
 * open. After a broken upload the session is asked how much it holds, and the next PUT starts from
 * there. Success means an answer with the message's id, whether it came from the upload or from
 * the question about its state.
 */
#include "mailapi/gmail_transport.h"

#include "mailapi/api_answer.h"
#include "mailapi/request_body.h"

namespace quillet {
namespace {

// Times an interrupted upload is continued before the send gives up.
constexpr int kMaxResumes = 3;

// The status alone is not enough: a 200 whose body has no readable id does not count as sent.
bool sent(const ApiOutcome& outcome) {
  return outcome.answered && (outcome.response.status == 200 || outcome.response.status == 201) &&
         readIdentifier(outcome.response).has_value();
}

// An answer worth asking the upload session about: no answer at all, or a server error.
bool interrupted(const ApiOutcome& outcome) {
  return !outcome.givenUp && (!outcome.answered || outcome.response.status >= 500);
}

// Words the failure of an upload. A 2xx gets its own text, as it can only have failed sent() by
// its status or a missing id.
SendResult noId(ApiCaller& api, const ApiRequest& request, const ApiOutcome& outcome) {
  if (outcome.answered && outcome.response.status / 100 == 2) {
    return api.failure(
        api.subject() + " answered " + request.what + " without the sent message's id",
        FailureKind::protocol);
  }
  return api.failure(request, outcome);
}

}  // namespace

SendResult sendThroughGmail(ApiCaller& api, const std::string& apiUrl, const Envelope& envelope,
                            MessageSource& message) {
  MessageBody body(message, envelope.bccField);
  const std::uint64_t size = body.size();
  if (size > kGmailMessageLimit) {
    return api.failure("the message is " + std::to_string(size) + " bytes, more than the " +
                           std::to_string(kGmailMessageLimit) + " bytes (35 MB) " + api.apiName() +
                           " takes",
                       FailureKind::refused);
  }
  const std::string address = apiUrl + "/upload/gmail/v1/users/me/messages/send";
  ApiRequest request;
  request.headers = {{"Content-Type", "message/rfc822"}};
  request.body = &body;
  request.carriesMessage = true;
  request.sendsMessage = true;
  request.what = "the message";
  if (size <= kGmailSimpleUploadLimit) {
    request.url = address + "?uploadType=media";
    ApiOutcome outcome = api.call(request);
    return sent(outcome) ? SendResult{0, ""} : noId(api, request, outcome);
  }

  ApiRequest open;
  open.url = address + "?uploadType=resumable";
  open.headers = {{"X-Upload-Content-Type", "message/rfc822"},
                  {"X-Upload-Content-Length", std::to_string(size)}};
  // Shared by the opening request and the state requests, so it has to live until the function
  // returns.
  TextBody nothing("");
  open.body = &nothing;
  open.what = "the upload session";
  ApiOutcome opened = api.call(open);
  if (!opened.answered || opened.response.status != 200)
    return api.failure(open, opened);
  std::optional<std::string> session = readAddressHeader(opened.response, "location");
  if (!session) {
    return api.failure(api.subject() + " opened an upload session without an https address",
                       FailureKind::protocol);
  }

  request.method = "PUT";
  request.url = *session;
  // The session's address carries its own credential; the token goes only to the API's host.
  request.withToken = sameOrigin(*session, apiUrl);
  // A 503 must come back here, so that the session is asked for its state before bytes are
  // repeated. A 429 is not an interruption and ends the send.
  request.retryWhenBusy = false;
  std::uint64_t from = 0;
  for (int resumes = 0;; ++resumes) {
    request.headers = {{"Content-Type", "message/rfc822"}};
    // Both ends of the range are inclusive: with 10000000 bytes and 4194304 received, it reads
    // "bytes 4194304-9999999/10000000".
    if (from > 0) {
      request.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                      std::to_string(size - 1) + "/" +
                                                      std::to_string(size)});
    }
    // A copy, because its body points to `rest`, which lives for one round only.
    ApiRequest part = request;
    RestOfMessageBody rest(body, from);
    part.body = &rest;
    ApiOutcome outcome = api.call(part);
    if (sent(outcome))
      return {0, ""};
    // With three resumes allowed, at most four PUTs carry the message.
    if (!interrupted(outcome) || resumes >= kMaxResumes)
      return noId(api, part, outcome);

    // How far did it get? The answer may also be that the message went.
    ApiRequest status;
    status.method = "PUT";
    status.url = *session;
    status.withToken = request.withToken;
    status.headers = {{"Content-Range", "bytes */" + std::to_string(size)}};
    status.body = &nothing;
    status.retryWhenBusy = false;
    status.what = "the upload's state";
    ApiOutcome state = api.call(status);
    if (sent(state))
      return {0, ""};
    // Reports the upload's failure, not that of the question: only `part` is marked as sending the
    // message, so only it can leave the message in doubt.
    if (!state.answered || state.response.status != 308)
      return noId(api, part, outcome);
    // Replaces the old offset, not adds to it; zero sends the whole message again without a range.
    from = readBytesReceived(state.response);
  }
}

}  // namespace quillet
