// The requests to an identity provider's token endpoint (RFC 6749 sections 4.1.3, 4.4, 6; RFC 8628
// section 3.4), each one POST of a form, and its answer read as untrusted data.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "http/http_client.h"
#include "oauth/token_record.h"
#include "oauth/token_response.h"

namespace quillet {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// POSTs `fields` to `endpoint` and reads the answer. A request that gets no answer comes back
// malformed, with the client's reason as the problem.
TokenResponse postTokenRequest(HttpClient& http, const std::string& endpoint,
                               const FormFields& fields);

// The client fields every request carries: client_id, and client_secret when there is one.
FormFields clientFields(const std::string& clientId, const std::string& clientSecret);

// A new access token for a stored sign-in: the client credentials grant for the "app" flow, the
// refresh token grant for the others (with the stored scope, which Microsoft asks for).
TokenResponse renewAccessToken(HttpClient& http, const TokenRecord& record);

// How a sign-in ended: the grant, or one line saying why there is none and what to do.
struct GrantOutcome {
  bool granted = false;
  TokenGrant grant;
  std::string reason;
};

// The outcome of a token endpoint's answer: a refusal becomes the provider's error with the
// advice for it, a malformed answer its problem.
GrantOutcome grantOutcome(TokenResponse response);

// `text` with each of `secrets` (those of four bytes or more) replaced by "****": for reasons that
// quote a provider, which might echo what it was sent.
std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace quillet
