// What a person should do when signing in or sending fails: one table that ties each explanation to
// the reply that triggers it, an SMTP server's reply (by code and enhanced status), an identity
// provider's refusal (by error code or Microsoft's AADSTS number), or a mail API's refusal (by its
// error code).
#pragma once

#include <string>
#include <string_view>

#include "http/http_client.h"
#include "oauth/identity_provider.h"
#include "oauth/token_response.h"

namespace quillet {

// How the send tried to sign in; some replies mean different things for each.
enum class SignInKind { password, token };

// The advice for a send that the server's reply `code` with `enhancedStatus` (e.g. "5.7.139", may
// be empty) ended; empty when the table has none. Advice that speaks of a provider (Microsoft 365,
// Gmail) is given only when `provider` is that one: the same codes mean other things elsewhere.
std::string adviceForSmtpReply(int code, std::string_view enhancedStatus, SignInKind kind,
                               ProviderKind provider);

// The advice for an identity provider's refusal; an AADSTS number is more telling than the error
// code and wins. Empty when the table has none.
std::string adviceForProviderError(const ProviderError& error);

// The advice for a mail API's refusal (Microsoft Graph, the Gmail API) with HTTP `status`, by its
// error `code` ("ErrorAccessDenied", "insufficientPermissions") or, failing that, its more
// specific `detail`; a 401 that survived a renewal of the token has its own. Empty when the table
// has none.
std::string adviceForApiError(long status, const std::string& code, const std::string& detail);

// The advice for a request to a web service that got no answer: for a server that cannot be
// reached, to check the network and the proxy settings; empty for the other failures.
std::string adviceForHttpFailure(const HttpFailure& failure);

// `reason` with `advice` after it, as the one line a failed run shows: "reason - advice".
std::string withAdvice(std::string reason, const std::string& advice);

}  // namespace quillet
