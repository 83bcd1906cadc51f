// The device authorization grant (RFC 8628): the person signs in on any device with a code that
// quillet shows, while quillet asks the provider at its pace whether the sign-in is done.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>

#include "http/http_client.h"
#include "oauth/login_arguments.h"
#include "oauth/token_endpoint.h"

namespace quillet {

// Asks plan.endpoints.deviceAuthorization for a code, prints where to enter it to `out`, then
// polls the token endpoint, calling `pause` with the interval before each poll: the provider's
// interval, five seconds more after each slow_down. Ends with the grant, or with the reason when
// the person declines (access_denied), the code expires (expired_token, or its lifetime has
// passed) or the provider refuses otherwise.
GrantOutcome runDeviceCodeFlow(const LoginPlan& plan, HttpClient& http, std::ostream& out,
                               const std::function<void(std::chrono::seconds)>& pause);

}  // namespace quillet
