// The seam between the code that speaks to web services (identity providers, the mail APIs) and
// the web: one HTTPS request and its answer. The real client (libcurl) lives in a module of its
// own that only runs needing the network load; the logic above takes any HttpClient, so it can be
// tried without one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct HttpHeader {
  std::string name;
  std::string value;
};

// A request body produced piece by piece, so that a message of tens of megabytes never has to be
// held whole. Owned by the caller; borrowed by the client for one request.
class HttpBody {
 public:
  virtual ~HttpBody() = default;
  // The exact number of bytes that read() delivers in all, known before the first call.
  virtual std::uint64_t size() const = 0;
  // Copies the next bytes, at most `capacity` of them, into `buffer` and sets `produced`; 0 only
  // at the end. False with a reason for a person in `error` when they cannot be had (a file
  // became unreadable).
  virtual bool read(char* buffer, std::size_t capacity, std::size_t* produced,
                    std::string* error) = 0;
  // Back to the first byte, for sending the body once more (a retried request). False with a
  // reason in `error` when that cannot be done.
  virtual bool rewind(std::string* error) = 0;
};

struct HttpRequest {
  std::string method = "POST";  // POST, PUT or DELETE
  std::string url;              // an https address
  // Sent as given, one line each. May hold secrets (Authorization): never traced or shown.
  std::vector<HttpHeader> headers;
  std::string body;                  // the body, unless `streamedBody` is set; may hold secrets
  HttpBody* streamedBody = nullptr;  // borrowed; its size goes as Content-Length
  std::chrono::milliseconds connectTimeout{30000};
  // The request fails when no byte of the body moves for this long while it is being sent.
  std::chrono::milliseconds stalledUpload{30000};
  // ... and when no complete answer has come this long after the body went out in full.
  std::chrono::milliseconds answerTimeout{60000};
};

// What came back. Everything in it is untrusted data from the server: the body at most
// kMaxHttpResponseSize bytes, the header fields of the final answer (names in lower case, values
// without the surrounding white space) at most kMaxHttpHeaderBytes in all.
struct HttpResponse {
  HttpResponse() = default;
  HttpResponse(long status, std::string body, std::vector<HttpHeader> headers = {})
      : status(status), body(std::move(body)), headers(std::move(headers)) {}

  long status = 0;  // the HTTP status code, e.g. 200 or 400
  std::string body;
  std::vector<HttpHeader> headers;

  // The value of the first header field called `name` (lower case), or null.
  const std::string* header(std::string_view name) const {
    for (const HttpHeader& field : headers) {
      if (field.name == name)
        return &field.value;
    }
    return nullptr;
  }
};

// Larger answers are refused: no identity provider's or mail API's JSON comes near it.
inline constexpr std::size_t kMaxHttpResponseSize = 256 * 1024;
inline constexpr std::size_t kMaxHttpHeaderBytes = 64 * 1024;

// Why a request got no answer.
struct HttpFailure {
  enum class Kind {
    none,         // an answer came back
    unknownHost,  // the server's (or the proxy's) name has no address
    unreachable,  // no connection: refused, no route, the proxy, a time-out while connecting
    untrusted,    // TLS could not be agreed: the certificate or the host name failed the check
    lostAnswer,   // connected, then the connection failed or timed out before the answer came
    tooLarge,     // the answer exceeds kMaxHttpResponseSize or kMaxHttpHeaderBytes
    localBody,    // the request body could not be produced (HttpBody::read failed)
    local,        // the client could not start the request at all
  } kind = Kind::none;
  // Every byte of the body went to the server before the failure, so the server may have acted
  // on the request although no answer says so.
  bool bodySentInFull = false;
  std::string reason;  // one line for a person, naming the server's host; no secret
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Sends `request`. The address must be https: the server's certificate and host name are checked
  // against the trusted certificates as for SMTP (the system's, or SSL_CERT_FILE / SSL_CERT_DIR),
  // TLS 1.2 or newer, redirects are not followed, proxies come from the environment. Returns true
  // when an HTTP answer came back, whatever its status, with `response` filled in; false with
  // `failure` filled in when none did.
  virtual bool send(const HttpRequest& request, HttpResponse* response, HttpFailure* failure) = 0;

  // POSTs `body` (of media type `contentType`, accepting JSON) to `url` with the default timeouts.
  // The contract of send(); `error` is the failure's reason.
  bool post(const std::string& url, const std::string& contentType, const std::string& body,
            HttpResponse* response, std::string* error, HttpFailure* failure = nullptr) {
    HttpRequest request;
    request.url = url;
    request.headers = {{"Content-Type", contentType}, {"Accept", "application/json"}};
    request.body = body;
    HttpFailure why;
    if (send(request, response, &why))
      return true;
    *error = why.reason;
    if (failure != nullptr)
      *failure = why;
    return false;
  }
};

}  // namespace quillet
