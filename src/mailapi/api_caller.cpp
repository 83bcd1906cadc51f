/*
 * Sends the HTTP requests of a mail transport and turns what comes back into an outcome and, when
 * asked, a one-line failure. The loop in call() builds a request, traces it and sends it, then
 * either returns or goes round again after a token renewal or a wait. The token, the renewal and
 * the seconds already waited belong to the ApiCaller and carry over from one request to the next,
 * so one ApiCaller serves one send. failure() needs the same request together with the outcome
 * that call() made of it.
 */
#include "mailapi/api_caller.h"

#include <algorithm>

#include "mailapi/api_answer.h"
#include "oauth/sign_in_advice.h"
#include "oauth/token_endpoint.h"
#include "oauth/token_response.h"

namespace quillet {
namespace {

// Tries of one request that a provider answers with 429 or 503, the first included.
constexpr int kMaxTries = 6;
// The provider's error text in a trace: enough to read, not a flood.
constexpr std::size_t kTracedErrorLength = 2000;

std::string originOf(const std::string& url) {
  std::size_t start = url.find("://");
  if (start == std::string::npos)
    return {};
  std::size_t end = url.find_first_of("/?#", start + 3);
  std::string origin = url.substr(0, end);
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return origin;
}

// The two statuses after which call() may wait and repeat a request; other 5xx answers go straight
// back to its caller.
bool busy(long status) {
  return status == 429 || status == 503;
}

// Google's answers to a project or user over its quota: worth trying again later.
bool quotaCode(const std::string& code) {
  return code == "userRateLimitExceeded" || code == "rateLimitExceeded" ||
         code == "dailyLimitExceeded" || code == "quotaExceeded";
}

// Sorts by status, and for a 403 also by the provider's code. The 403 branch must stand before the
// general 4xx one: rateLimitExceeded gives temporary, domainPolicy gives refused, and an unlisted
// code gives signIn. A 308 or an unwanted 200 falls through to protocol.
FailureKind answerKind(long status, const ApiError& error) {
  if (status == 401)
    return FailureKind::signIn;
  if (status == 403) {
    if (quotaCode(error.code))
      return FailureKind::temporary;
    if (error.code == "ErrorSendAsDenied" || error.code == "domainPolicy")
      return FailureKind::refused;
    return FailureKind::signIn;  // a permission the sign-in or the tenant does not give
  }
  if (status == 408 || status == 429 || status >= 500)
    return FailureKind::temporary;
  if (status >= 400)
    return FailureKind::refused;
  return FailureKind::protocol;  // a success that is not the one asked for
}

// The last three kinds leave the switch and count as temporary, since the same request may get
// through later.
FailureKind noAnswerKind(HttpFailure::Kind kind) {
  switch (kind) {
    case HttpFailure::Kind::unknownHost:
      return FailureKind::unknownHost;
    case HttpFailure::Kind::untrusted:
      return FailureKind::tlsPolicy;
    case HttpFailure::Kind::tooLarge:
      return FailureKind::protocol;
    case HttpFailure::Kind::localBody:
    case HttpFailure::Kind::local:
      return FailureKind::local;
    case HttpFailure::Kind::none:
    case HttpFailure::Kind::unreachable:
    case HttpFailure::Kind::lostAnswer:
      break;
  }
  return FailureKind::temporary;
}

std::string seconds(std::chrono::seconds wait) {
  return std::to_string(wait.count()) + " s";
}

}  // namespace

// Cuts at the first ? or #, and the mark always follows a ?, so a reader sees that something was
// left out. An address with neither is returned whole.
std::string shownAddress(const std::string& url) {
  std::size_t query = url.find_first_of("?#");
  return query == std::string::npos ? url : url.substr(0, query) + "?" + std::string(kHiddenMark);
}

// An empty origin must not match: two addresses without a scheme would otherwise compare equal,
// and the token would go along.
bool sameOrigin(const std::string& url, const std::string& base) {
  std::string origin = originOf(base);
  return !origin.empty() && originOf(url) == origin;
}

// Keeps a reference to the context and a plain pointer to the renewal, so both must outlive the
// caller; the name and the token are its own.
ApiCaller::ApiCaller(ApiContext& context, std::string apiName, std::string token,
                     TokenRenewal* renewal)
    : context_(context),
      apiName_(std::move(apiName)),
      token_(std::move(token)),
      renewal_(renewal) {}

// Changes the first letter alone. The cast to unsigned char is needed because toupper is undefined
// for negative values other than EOF.
std::string ApiCaller::subject() const {
  std::string text = apiName_;
  if (!text.empty())
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// Runs once for each try, so a repeated request appears in the trace again.
void ApiCaller::traceRequest(const ApiRequest& request) {
  std::string line =
      request.method + " " + (request.withToken ? request.url : shownAddress(request.url));
  if (request.body != nullptr) {
    std::string type;
    for (const HttpHeader& field : request.headers) {
      if (field.name == "Content-Type")
        type = field.value + ", ";
    }
    line += " (" + type + std::to_string(request.body->size()) + " bytes)";
  }
  context_.trace.record(ProtocolTrace::Event::sent, line);
}

void ApiCaller::traceAnswer(const HttpResponse& response) {
  context_.trace.record(ProtocolTrace::Event::received, "HTTP " + std::to_string(response.status));
  // The provider's error says why; a success carries nothing a reader needs (and a message's id
  // or an upload address is nobody's business).
  if (response.status >= 300 && !response.body.empty()) {
    // The text is made printable and shortened first, then the current token is taken out in case
    // the provider echoes it.
    context_.trace.record(
        ProtocolTrace::Event::received,
        withoutSecrets(printableProviderText(response.body, kTracedErrorLength), {token_}));
  }
}

ApiOutcome ApiCaller::call(const ApiRequest& request) {
  ApiOutcome outcome;
  bool renewed = false;
  // Each round is one try, whatever caused it: a renewal also uses up one of the six and lengthens
  // the next default wait.
  for (int tries = 1;; ++tries) {
    // Built anew each round, because the Authorization value changes once the token is renewed.
    HttpRequest http;
    http.method = request.method;
    http.url = request.url;
    http.headers = request.headers;
    if (request.withToken)
      http.headers.push_back({"Authorization", "Bearer " + token_});
    http.streamedBody = request.body;
    http.connectTimeout = context_.connect;
    http.stalledUpload = context_.stalledUpload;
    http.answerTimeout = request.carriesMessage ? context_.messageAnswer : context_.answer;
    std::string error;
    // An earlier try may have read the body, so it goes back to its start before a repeat. If it
    // cannot, the send ends here as a local failure rather than sending a partial body.
    if (tries > 1 && request.body != nullptr && !request.body->rewind(&error)) {
      outcome.givenUp = true;
      outcome.result =
          failure("cannot read " + request.what + " again: " + error, FailureKind::local);
      return outcome;
    }
    traceRequest(request);
    // Cleared so that nothing of the previous try's answer is left in this one.
    outcome.response = {};
    outcome.answered = context_.http.send(http, &outcome.response, &outcome.failure);
    // A request without an answer is not repeated here, since the provider may have acted on it;
    // the caller decides from outcome.failure.
    if (!outcome.answered) {
      context_.trace.record(
          ProtocolTrace::Event::note,
          "no answer: " + outcome.failure.reason +
              (outcome.failure.bodySentInFull ? " (the request was sent in full)" : ""));
      return outcome;
    }
    traceAnswer(outcome.response);
    const long status = outcome.response.status;

    if (status == 401 && request.withToken && renewal_ != nullptr && !renewed) {
      // A token revoked before its time: one new one for the whole send.
      renewed = true;
      context_.trace.record(ProtocolTrace::Event::note,
                            subject() +
                                " refused the token: asking the identity provider for a "
                                "new one");
      std::string token;
      std::string why;
      // Stays signIn unless renew() sets another kind.
      FailureKind kind = FailureKind::signIn;
      if (!renewal_->renew(token_, &token, &why, &kind)) {
        outcome.givenUp = true;
        ApiError refusal = readApiError(outcome.response);
        outcome.result = failure(subject() + " refused the token (HTTP 401" +
                                     (refusal.code.empty() ? "" : " " + refusal.code) +
                                     "), and a new one cannot be had: " + why,
                                 kind);
        return outcome;
      }
      token_ = std::move(token);
      // Dropping the pointer limits the renewal to one for this ApiCaller, where `renewed` covers
      // just the current call.
      renewal_ = nullptr;
      continue;
    }
    // On the sixth try, or when the caller handles busy answers itself, the 429 or 503 is returned
    // like any other answer, with givenUp unset.
    if (!busy(status) || !request.retryWhenBusy || tries >= kMaxTries)
      return outcome;
    // Busy: wait as told, within what is left of the budget.
    std::optional<std::chrono::seconds> asked =
        readRetryAfter(outcome.response, context_.clock.now());
    // Without Retry-After the wait doubles with each try: 1, 2, 4, 8 and 16 s, which is 31 s over
    // six tries.
    std::chrono::seconds wait = asked.value_or(std::chrono::seconds(1 << (tries - 1)));
    // waited_ adds up over all calls on this object. With 32 s waited and a budget of 100 s, 68 s
    // more still fits and 69 s does not.
    if (waited_ + wait > context_.waitBudget) {
      outcome.givenUp = true;
      outcome.result = failure(subject() + " is busy (HTTP " + std::to_string(status) + ")" +
                                   (asked ? " and asks to wait " + seconds(wait) : std::string()) +
                                   ", longer than a send waits (" + seconds(context_.waitBudget) +
                                   " in all): try again later",
                               FailureKind::temporary);
      return outcome;
    }
    context_.trace.record(ProtocolTrace::Event::note, "waiting " + seconds(wait) + " as " +
                                                          apiName_ + " asks (HTTP " +
                                                          std::to_string(status) + ")");
    waited_ += wait;
    context_.pause(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
  }
}

// Status 1 marks the failure, and the current token is taken out of the reason, which may quote
// text from elsewhere.
SendResult ApiCaller::failure(std::string reason, FailureKind kind) const {
  SendResult result(1, withoutSecrets(std::move(reason), {token_}));
  result.kind = kind;
  return result;
}

SendResult ApiCaller::failure(const ApiRequest& request, const ApiOutcome& outcome) const {
  // Must come first: call() gives up only after an answer, so `answered` is still true and the
  // response holds the old 401, 429 or 503.
  if (outcome.givenUp)
    return outcome.result;
  if (!outcome.answered) {
    const HttpFailure& why = outcome.failure;
    std::string reason = why.reason;
    // All three must hold for the message to be in doubt; a body cut short leaves inDoubt unset
    // and gets the usual advice instead.
    if (why.kind == HttpFailure::Kind::lostAnswer && request.sendsMessage && why.bodySentInFull) {
      SendResult result = failure(reason + " after " + request.what + " was sent in full; " +
                                      apiName_ + " may have accepted the message",
                                  FailureKind::temporary);
      result.inDoubt = true;
      return result;
    }
    return failure(withAdvice(reason, adviceForHttpFailure(why)), noAnswerKind(why.kind));
  }
  const long status = outcome.response.status;
  ApiError error = readApiError(outcome.response);
  std::string said = error.describe();
  std::string reason = subject() + " refused " + request.what + ": HTTP " + std::to_string(status) +
                       (said.empty() ? "" : " " + said);
  // A 2xx gets here when the caller wanted another status or content, so "refused" would be the
  // wrong word; answerKind() makes it protocol.
  if (status >= 200 && status < 300)
    reason = subject() + " answered " + request.what + " with HTTP " + std::to_string(status) +
             ", not what was asked for";
  SendResult result =
      failure(withAdvice(reason, adviceForApiError(status, error.code, error.detail)),
              answerKind(status, error));
  // A gateway that gave up waiting for the service behind it cannot say what became of a message.
  result.inDoubt = request.sendsMessage && status == 504;
  if (result.inDoubt)
    result.reason += "; " + apiName_ + " may have accepted the message";
  return result;
}

}  // namespace quillet
