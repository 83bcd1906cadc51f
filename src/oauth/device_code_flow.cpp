/*
 * Signs a person in with a code entered on any device. One request obtains the code, the
 * instructions go to `out`, and the token endpoint is then polled until it answers something other
 * than "not yet" or the code's lifetime runs out. Waiting is left to the `pause` callback, so a
 * caller can run the polls without real delay.
 */
#include "oauth/device_code_flow.h"

#include "oauth/sign_in_advice.h"
#include "oauth/url_encoding.h"

namespace quillet {

GrantOutcome runDeviceCodeFlow(const LoginPlan& plan, HttpClient& http, std::ostream& out,
                               const std::function<void(std::chrono::seconds)>& pause) {
  // The secret is left out of this first request; the polls below add it when the plan has one.
  FormFields fields = clientFields(plan.clientId, {});
  fields.emplace_back("scope", plan.endpoints.scope);
  HttpResponse response;
  std::string error;
  HttpFailure failure;
  GrantOutcome outcome;
  if (!http.post(plan.endpoints.deviceAuthorization, "application/x-www-form-urlencoded",
                 formEncoded(fields), &response, &error, &failure)) {
    outcome.reason = withAdvice(error, adviceForHttpFailure(failure));
    return outcome;
  }
  DeviceAuthorizationResponse answer = readDeviceAuthorization(response);
  if (answer.kind == DeviceAuthorizationResponse::Kind::refused) {
    TokenResponse refusal;
    refusal.kind = TokenResponse::Kind::refused;
    refusal.error = answer.error;
    return grantOutcome(refusal);
  }
  if (answer.kind == DeviceAuthorizationResponse::Kind::malformed) {
    outcome.reason = answer.problem;
    return outcome;
  }
  const DeviceAuthorization& device = answer.authorization;
  // Rounds up, so a started minute counts: 900 seconds give 959 / 60 = 15, and 61 seconds give 120
  // / 60 = 2.
  std::int64_t minutes = (device.expiresIn + 59) / 60;
  out << "To sign in, open " << device.verificationUri
      << " in a browser on any device and enter the code " << device.userCode << "\n"
      << "Waiting for the sign-in to finish (the code is valid for " << minutes
      << (minutes == 1 ? " minute" : " minutes") << ") ...\n";
  out.flush();

  FormFields poll{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                  {"device_code", device.deviceCode}};
  for (auto& field : clientFields(plan.clientId, plan.clientSecret))
    poll.push_back(std::move(field));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(device.expiresIn);
  std::chrono::seconds interval(device.interval);
  for (;;) {
    pause(interval);
    TokenResponse token = postTokenRequest(http, plan.endpoints.token, poll);
    if (token.kind == TokenResponse::Kind::refused) {
      if (token.error.error == "authorization_pending" || token.error.error == "slow_down") {
        if (token.error.error == "slow_down")
          interval += std::chrono::seconds(5);
        // Looks ahead to the next poll: with 5 seconds left and an interval of 7 the flow ends now
        // instead of pausing past the deadline. The pending error is then replaced, so the person
        // reads that the code expired.
        if (std::chrono::steady_clock::now() + interval < deadline)
          continue;
        token.error.error = "expired_token";
        token.error.description = "the code was not used in time";
      }
    }
    // A grant, a final refusal and any other failure of the poll all end the flow here.
    return grantOutcome(std::move(token));
  }
}

}  // namespace quillet
