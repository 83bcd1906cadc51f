// Reading what an identity provider answers (RFC 6749 section 5, RFC 8628 section 3.2). Every
// answer is untrusted data from the network: it is parsed with a JSON library, every field is
// checked for type, length and characters, and anything that fails is a refusal, never a crash.
// Tokens end up on SMTP command lines, so they may hold only visible ASCII characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/http_client.h"

namespace quillet {

// Longest token accepted. Microsoft's tokens are a few kilobytes; a longer one would not fit the
// AUTH command line that servers accept (RFC 4954: 12288 bytes with its base64 growth).
inline constexpr std::size_t kMaxTokenLength = 8192;

// An access token granted by the token endpoint.
struct TokenGrant {
  std::string accessToken;
  std::string refreshToken;    // empty when none was granted (client credentials)
  std::int64_t expiresIn = 0;  // seconds from now
};

// The provider's refusal: its error code (RFC 6749 section 5.2), its description and, from
// Microsoft, the AADSTS numbers. All printable and cut to a reasonable length.
struct ProviderError {
  long httpStatus = 0;
  std::string error;        // e.g. "invalid_grant"
  std::string description;  // e.g. "AADSTS700082: The refresh token has expired ..."
  std::vector<long long> codes;

  // "invalid_grant: AADSTS700082: The refresh token ..." (or the HTTP status when the provider
  // gave no error code).
  std::string describe() const;
  // The first AADSTS number, from the codes or else from the description; 0 when none.
  long long aadstsCode() const;
};

struct TokenResponse {
  enum class Kind { granted, refused, malformed } kind = Kind::malformed;
  long httpStatus = 0;  // the status of the provider's answer; 0 when no answer came
  TokenGrant grant;     // granted
  ProviderError error;  // refused
  std::string problem;  // malformed: what is wrong with the answer, for a person
};

// Text from a provider (an identity provider's or a mail API's answer) fit for a reason line, cut
// to `limit` with "..." after it: each run of line breaks becomes one space, as in a server's reply
// of several lines (Microsoft ends its sentences with CR LF before "Trace ID"), and any other byte
// outside printable ASCII becomes '?'.
std::string printableProviderText(const std::string& text, std::size_t limit);

// Reads the token endpoint's answer. granted: a 200 with a valid access token. refused: an error
// object (any status). malformed: anything else.
TokenResponse readTokenResponse(const HttpResponse& response);

// The device authorization endpoint's answer (RFC 8628 section 3.2).
struct DeviceAuthorization {
  std::string deviceCode;
  std::string userCode;
  std::string verificationUri;  // an https address (Google names the field verification_url)
  std::int64_t expiresIn = 900;
  std::int64_t interval = 5;  // seconds between polls
};

struct DeviceAuthorizationResponse {
  enum class Kind { granted, refused, malformed } kind = Kind::malformed;
  DeviceAuthorization authorization;
  ProviderError error;
  std::string problem;
};

DeviceAuthorizationResponse readDeviceAuthorization(const HttpResponse& response);

}  // namespace quillet
