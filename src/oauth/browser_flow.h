// The authorization code grant with PKCE (RFC 6749 section 4.1, RFC 7636) and a loopback
// redirect (RFC 8252 section 7.3): the person signs in in a browser on this machine, which then
// brings the code back to quillet on 127.0.0.1.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "http/http_client.h"
#include "oauth/login_arguments.h"
#include "oauth/token_endpoint.h"

namespace quillet {

// Listens on 127.0.0.1 on a port the system picks, prints the sign-in address to `out` and hands
// it to `openBrowser` (which may do nothing), then waits at most `waitLimit` for the browser to
// come back. Only an answer to "/" that carries this sign-in's `state` counts: anything else gets
// an error page and the wait goes on. The code is exchanged with the PKCE verifier (S256) at the
// token endpoint. Ends with the grant, or with the reason: the person declined, the wait ran out,
// or the provider refused.
GrantOutcome runBrowserFlow(const LoginPlan& plan, HttpClient& http, std::ostream& out,
                            const std::function<bool(const std::string&)>& openBrowser,
                            std::chrono::milliseconds waitLimit);

}  // namespace quillet
