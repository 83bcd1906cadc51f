// The seam between the sign-in logic and the web: one HTTPS request to an identity provider. The
// real client (libcurl) lives in a module of its own that only runs needing the network load; the
// logic above takes any HttpClient, so it can be tried without one.
#pragma once

#include <cstddef>
#include <string>

namespace quillet {

// What came back. The body is untrusted data from the server, at most kMaxHttpResponseSize bytes.
struct HttpResponse {
  long status = 0;  // the HTTP status code, e.g. 200 or 400
  std::string body;
};

// Larger answers are refused: no identity provider's JSON comes near it.
inline constexpr std::size_t kMaxHttpResponseSize = 256 * 1024;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // POSTs `body` (of media type `contentType`) to `url`, which must be an https address: the
  // server's certificate and host name are checked against the trusted certificates as for SMTP
  // (the system's, or SSL_CERT_FILE / SSL_CERT_DIR), TLS 1.2 or newer, redirects are not
  // followed. Returns true when an HTTP response came back, whatever its status. Returns false
  // with one line in `error` when none did: no connection, an untrusted certificate, a time-out,
  // an answer larger than kMaxHttpResponseSize. `body` may hold secrets: it is never logged.
  virtual bool post(const std::string& url, const std::string& contentType, const std::string& body,
                    HttpResponse* response, std::string* error) = 0;
};

}  // namespace quillet
