// The requests of one send through a mail API (Microsoft Graph, the Gmail API), and what becomes
// of their answers: the bearer token on each request to the API (never on an upload address,
// which carries its own credential), one renewal of a token the API refuses, the waits a busy
// provider asks for within one budget for the whole send, the trace, and the one-line reason of a
// failure with its kind and the advice for it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "http/http_client.h"
#include "net/protocol_trace.h"
#include "smtp/mail_transport.h"
#include "system/clock.h"

namespace quillet {

// What a send through an API works with; everything borrowed for the send.
struct ApiContext {
  HttpClient& http;
  ProtocolTrace& trace;
  Clock& clock;  // for Retry-After given as a date
  // Waits as long as a provider asks; a test may put its own in place.
  std::function<void(std::chrono::milliseconds)> pause;
  std::chrono::milliseconds connect{30000};
  std::chrono::milliseconds answer{30000};          // the answer to a small request
  std::chrono::milliseconds messageAnswer{600000};  // ... to one that carries or sends the message
  std::chrono::milliseconds stalledUpload{30000};
  // All the waits of one send together: a provider that asks for more is failed at once, as a
  // temporary failure, rather than keeping a scheduled job waiting.
  std::chrono::seconds waitBudget{120};
};

// One request to make.
struct ApiRequest {
  std::string method = "POST";
  std::string url;
  std::vector<HttpHeader> headers;  // besides Authorization, which the caller adds
  HttpBody* body = nullptr;         // borrowed; null: no body
  bool withToken = true;            // false for an address that carries its own credential
  bool carriesMessage = false;      // its answer may take as long as the reply after SMTP's data
  bool sendsMessage = false;        // once sent in full, the provider may have taken the message
  bool retryWhenBusy = true;        // false: a 429 or 503 is the caller's to handle
  std::string what;                 // what it hands over, for reasons: "the message", "the draft"
};

// How a request ended.
struct ApiOutcome {
  bool answered = false;
  HttpResponse response;  // answered: untrusted
  HttpFailure failure;    // not answered
  // Set when the caller gave up without an answer worth reading (the wait budget, a refused
  // renewal): the failure is then already made, in `result`.
  bool givenUp = false;
  SendResult result;
};

class ApiCaller {
 public:
  // `apiName` ("Microsoft Graph", "the Gmail API") names the provider in reasons; `token` (secret)
  // signs the requests; `renewal` (may be null: the token is fresh) is asked once for a new one
  // when the API refuses it with 401.
  ApiCaller(ApiContext& context, std::string apiName, std::string token, TokenRenewal* renewal);

  // Sends `request`, its body from the start, and returns the final answer: a 429 or 503 answer
  // is sent again after the wait the provider asks for (Retry-After) or a short one, as long as
  // the send's wait budget lasts; a 401 is sent again once with a renewed token.
  ApiOutcome call(const ApiRequest& request);

  // The failure that `outcome` of `request` makes. An answer: "<api> refused <what>: HTTP 403
  // <code>: <message>", kind by the status and the code (4xx refused, 401 and permission codes
  // signIn, 429 and 5xx temporary), with the advice for the code. No answer: the client's reason
  // with the advice for it; a request that sent the message in full and got no answer leaves the
  // message in doubt ("... may have accepted the message"), as after SMTP's final dot.
  SendResult failure(const ApiRequest& request, const ApiOutcome& outcome) const;

  // A failure found before or between requests (a message too large, a malformed answer).
  SendResult failure(std::string reason, FailureKind kind) const;

  // The API's name within a sentence ("the Gmail API"), and at its start ("The Gmail API").
  const std::string& apiName() const { return apiName_; }
  std::string subject() const;
  ProtocolTrace& trace() { return context_.trace; }

 private:
  void traceRequest(const ApiRequest& request);
  void traceAnswer(const HttpResponse& response);

  ApiContext& context_;
  std::string apiName_;
  std::string token_;
  TokenRenewal* renewal_;
  std::chrono::seconds waited_{0};
};

// `url` as a trace or a reason may show it: without its query, which in an address handed over
// by a provider (an upload session) is a credential.
std::string shownAddress(const std::string& url);

// Whether `url` lies on the host (scheme, host and port) of `base`: only those get the token.
bool sameOrigin(const std::string& url, const std::string& base);

}  // namespace quillet
