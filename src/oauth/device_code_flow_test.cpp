/*
 * Runs the device code flow against scripted HTTP answers and a pause callback that returns at
 * once, so no test waits or uses the network. The answers are given out in the order they were
 * queued, and the client records the requests, which lets the tests check the pace, the printed
 * text and the request bodies as well as the outcome.
 */
#include "oauth/device_code_flow.h"

#include <gtest/gtest.h>

#include <sstream>

#include "http/scripted_http_client.h"

namespace quillet {
namespace {

// Sets no client secret, so the expected poll body ends with client_id.
LoginPlan devicePlan() {
  LoginPlan plan;
  plan.clientId = "client";
  plan.endpoints.deviceAuthorization = "https://idp/device";
  plan.endpoints.token = "https://idp/token";
  plan.endpoints.scope = "mail offline_access";
  return plan;
}

TEST(DeviceCodeFlow, PollsAtTheProvidersPaceUntilGranted) {
  ScriptedHttpClient http;
  // The first answer is for the device authorization request; the four after it are for the polls.
  http.answer(200, R"({"device_code":"dc","user_code":"ABCD-EFGH","verification_uri":)"
                   R"("https://microsoft.com/devicelogin","expires_in":900,"interval":2})");
  http.answer(400, R"({"error":"authorization_pending"})");
  http.answer(400, R"({"error":"slow_down"})");
  http.answer(400, R"({"error":"authorization_pending"})");
  http.answer(200, R"({"access_token":"at","refresh_token":"rt","expires_in":3600})");
  std::ostringstream out;
  std::vector<long> pauses;
  GrantOutcome outcome = runDeviceCodeFlow(devicePlan(), http, out, [&](std::chrono::seconds s) {
    pauses.push_back(static_cast<long>(s.count()));
  });
  ASSERT_TRUE(outcome.granted) << outcome.reason;
  EXPECT_EQ(outcome.grant.refreshToken, "rt");
  // There is one pause before each of the four polls. The slow_down comes with the second, so the
  // interval grows from 2 to 7 for the third and stays there.
  EXPECT_EQ(pauses, (std::vector<long>{2, 2, 7, 7}));
  EXPECT_EQ(out.str(),
            "To sign in, open https://microsoft.com/devicelogin in a browser on any device and "
            "enter the code ABCD-EFGH\nWaiting for the sign-in to finish (the code is valid for 15 "
            "minutes) ...\n");
  // Request 0 asks for the code and request 1 is the first poll. A space is encoded as %20, not as
  // a plus sign.
  EXPECT_EQ(http.requests[0].body, "client_id=client&scope=mail%20offline_access");
  EXPECT_EQ(http.requests[1].body,
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=dc&"
            "client_id=client");
}

TEST(DeviceCodeFlow, EndsWithTheReasonWhenTheProviderSaysNo) {
  ScriptedHttpClient http;
  http.answer(400, R"({"error":"unauthorized_client","error_description":"AADSTS70002: The )"
                   R"(client must be marked as 'mobile'"})");
  std::ostringstream out;
  GrantOutcome outcome = runDeviceCodeFlow(devicePlan(), http, out, [](std::chrono::seconds) {});
  EXPECT_FALSE(outcome.granted);
  EXPECT_EQ(outcome.reason,
            "the identity provider refused the sign-in (unauthorized_client: AADSTS70002: The "
            "client must be marked as 'mobile') - the app registration does not allow this kind of "
            "sign-in (for the device code flow, turn on Allow public client flows): then sign in "
            "again with quillet -oauth-login");
  // The refusal comes before there is a code to show, so nothing may be printed.
  EXPECT_EQ(out.str(), "");

  // With no answer queued the post itself fails, which takes the path that adds network advice
  // instead of a provider's error.
  ScriptedHttpClient silent;
  outcome = runDeviceCodeFlow(devicePlan(), silent, out, [](std::chrono::seconds) {});
  EXPECT_EQ(outcome.reason,
            "cannot reach the test server - check this machine's network connection and its "
            "proxy settings (https_proxy, no_proxy), or try again later");
}

}  // namespace
}  // namespace quillet
