/*
 * Runs ApiCaller against a scripted HTTP client that plays back queued answers and failures and
 * keeps the requests it was given. The fixture records waits instead of sleeping, so their exact
 * lengths can be checked at once. Answers are queued before the call that uses them; the tests
 * then look at the requests, the waits and the SendResult that failure() makes.
 */
#include "mailapi/api_caller.h"

#include <gtest/gtest.h>

#include "http/scripted_http_client.h"
#include "mailapi/request_body.h"
#include "system/fixed_clock.h"

namespace quillet {
namespace {

// Grants or refuses a renewal as `grant` says and keeps each refused token it was shown, so a test
// can count the renewals and see which token was handed in.
class OneRenewal final : public TokenRenewal {
 public:
  bool renew(const std::string& refused, std::string* token, std::string* reason,
             FailureKind* kind) override {
    asked.push_back(refused);
    if (!grant) {
      *reason = "the identity provider refused (invalid_grant)";
      *kind = FailureKind::signIn;
      return false;
    }
    *token = "renewed-token";
    return true;
  }
  bool grant = true;
  std::vector<std::string> asked;
};

// The context holds references to the client and the clock, so these are declared before it. Its
// pause starts out null and is set in the constructor, before a test can make a call.
class ApiCallerTest : public testing::Test {
 protected:
  ApiCallerTest() {
    context.pause = [this](std::chrono::milliseconds wait) { waits.push_back(wait.count()); };
  }
  // Fills in the address and body, and leaves the other fields of `request` as the test set them;
  // the same `request` then goes to failure().
  ApiOutcome call(ApiCaller& caller, const std::string& url = "https://graph.test/v1.0/me/x") {
    request.url = url;
    request.body = &body;
    return caller.call(request);
  }

  ScriptedHttpClient http;
  FixedClock clock;
  ApiContext context{http, noTrace(), clock, nullptr};
  std::vector<long long> waits;
  TextBody body{"the message"};
  ApiRequest request;
  OneRenewal renewal;
};

// Both calls use one ApiCaller, because the renewed token and the spent renewal are kept in it.
TEST_F(ApiCallerTest, A401RenewsTheTokenOnceForTheWholeSend) {
  ApiCaller caller(context, "Microsoft Graph", "cached-token", &renewal);
  http.answer(401, R"({"error":{"code":"InvalidAuthenticationToken"}})");
  http.answer(202, "");
  ApiOutcome outcome = call(caller);
  EXPECT_EQ(outcome.response.status, 202);
  EXPECT_EQ(renewal.asked, std::vector<std::string>{"cached-token"});
  ASSERT_EQ(http.requests.size(), 2u);
  EXPECT_EQ(*http.requests[0].header("Authorization"), "Bearer cached-token");
  EXPECT_EQ(*http.requests[1].header("Authorization"), "Bearer renewed-token");
  EXPECT_EQ(http.requests[1].body, "the message");  // the body again, from its start

  // A second 401 is the answer: no second renewal.
  http.answer(401, R"({"error":{"code":"InvalidAuthenticationToken","message":"expired"}})");
  // The renewal was used up by the first call, so this 401 comes back as an ordinary answer and
  // failure() words it.
  outcome = call(caller);
  EXPECT_EQ(renewal.asked.size(), 1u);
  SendResult result = caller.failure(request, outcome);
  EXPECT_EQ(result.kind, FailureKind::signIn);
  EXPECT_NE(result.reason.find("HTTP 401 InvalidAuthenticationToken: expired"), std::string::npos)
      << result.reason;
  EXPECT_NE(result.reason.find("sign in again with quillet -oauth-login"), std::string::npos);
  // Neither the old nor the new token may show up in a reason that a user or a log sees.
  for (const char* secret : {"cached-token", "renewed-token"})
    EXPECT_EQ(result.reason.find(secret), std::string::npos) << result.reason;
}

// The expected code is authError, the reason inside `errors`, and not the number 401 in `code`. No
// advice follows the text, since failure() returns the result made by call() as it is.
TEST_F(ApiCallerTest, ARenewalThatFailsEndsTheSendWithItsReason) {
  renewal.grant = false;
  ApiCaller caller(context, "the Gmail API", "cached-token", &renewal);
  http.answer(401, R"({"error":{"code":401,"errors":[{"reason":"authError"}]}})");
  ApiOutcome outcome = call(caller, "https://gmail.test/upload");
  SendResult result = caller.failure(request, outcome);
  EXPECT_EQ(result.reason,
            "The Gmail API refused the token (HTTP 401 authError), and a new one cannot be had: "
            "the identity provider refused (invalid_grant)");
  EXPECT_EQ(result.kind, FailureKind::signIn);
  // A refused renewal must not lead to a second request with the old token.
  EXPECT_EQ(http.requests.size(), 1u);
}

// The second wait is 2 s because it follows the second try: 1 << (2 - 1). Together with the 30 s
// asked for first, 32 s are spent.
TEST_F(ApiCallerTest, ABusyProviderIsWaitedForWithinOneBudget) {
  context.waitBudget = std::chrono::seconds(100);
  ApiCaller caller(context, "Microsoft Graph", "t", nullptr);
  http.answer(429, "", {{"retry-after", "30"}});
  http.answer(503, "");  // no Retry-After: a short wait of its own
  http.answer(202, "");
  EXPECT_EQ(call(caller).response.status, 202);
  EXPECT_EQ(waits, (std::vector<long long>{30000, 2000}));

  // What is left of the budget (68 s) is less than asked: no wait, a temporary failure.
  http.answer(429, "", {{"retry-after", "90"}});
  // 32 s waited and 90 s asked make 122 s, over the budget of 100 s, although 90 s alone would
  // fit. This shows that the budget spans calls.
  ApiOutcome outcome = call(caller);
  SendResult result = caller.failure(request, outcome);
  EXPECT_EQ(waits.size(), 2u);
  EXPECT_EQ(result.kind, FailureKind::temporary);
  EXPECT_EQ(result.reason,
            "Microsoft Graph is busy (HTTP 429) and asks to wait 90 s, longer than a send waits "
            "(100 s in all): try again later");
}

// Three failures with the same sending request: only the lost answer after a full body is in
// doubt.
TEST_F(ApiCallerTest, NoAnswerAfterTheMessageWentOutLeavesItInDoubt) {
  ApiCaller caller(context, "Microsoft Graph", "t", nullptr);
  HttpFailure lost;
  lost.kind = HttpFailure::Kind::lostAnswer;
  lost.reason = "no answer from graph.test: no answer within 600 s";
  lost.bodySentInFull = true;
  request.sendsMessage = true;
  request.what = "the message";
  http.fail(lost);
  SendResult result = caller.failure(request, call(caller));
  EXPECT_TRUE(result.inDoubt);
  EXPECT_EQ(result.kind, FailureKind::temporary);
  EXPECT_EQ(result.reason,
            "no answer from graph.test: no answer within 600 s after the message was sent in "
            "full; Microsoft Graph may have accepted the message");

  // Cut off before the body was out: not in doubt.
  lost.bodySentInFull = false;
  http.fail(lost);
  EXPECT_FALSE(caller.failure(request, call(caller)).inDoubt);

  // A host that was not found keeps its own kind instead of joining the temporary ones.
  HttpFailure unknown;
  unknown.kind = HttpFailure::Kind::unknownHost;
  unknown.reason = "cannot reach graph.test: unknown host";
  http.fail(unknown);
  EXPECT_EQ(caller.failure(request, call(caller)).kind, FailureKind::unknownHost);
}

TEST_F(ApiCallerTest, TheTokenGoesOnlyWhereItBelongsAndIsNeverTraced) {
  // Case does not matter, but the whole origin is compared: a longer host name, another port or
  // another scheme each make it foreign.
  EXPECT_TRUE(sameOrigin("https://Graph.test/v1.0/me", "https://graph.test"));
  EXPECT_FALSE(sameOrigin("https://graph.test.evil/x", "https://graph.test"));
  EXPECT_FALSE(sameOrigin("https://graph.test:8443/x", "https://graph.test"));
  EXPECT_FALSE(sameOrigin("http://graph.test/x", "https://graph.test"));
  EXPECT_EQ(shownAddress("https://up.test/s?authtoken=secret"), "https://up.test/s?<hidden>");

  ApiCaller caller(context, "Microsoft Graph", "t", nullptr);
  request.withToken = false;
  http.answer(200, "");
  call(caller, "https://up.test/s?authtoken=secret");
  // A null header means the field was absent, not merely empty.
  EXPECT_EQ(http.requests.back().header("Authorization"), nullptr);
}

}  // namespace
}  // namespace quillet
