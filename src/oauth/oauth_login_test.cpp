/*
 * Runs the login mode through runOauthLogin with its HTTP client, clock and streams replaced, and
 * checks only the exit status and the text on the two streams. Each signIn call builds its own
 * client, clock and streams, so none of them carries anything over from one run to the next.
 */
#include "oauth/oauth_login.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "http/scripted_http_client.h"
#include "oauth/login_arguments.h"
#include "system/fixed_clock.h"

namespace quillet {
namespace {

class ScriptedSource final : public HttpClientSource {
 public:
  HttpClient* client(std::string*) override { return &client_; }

 private:
  ScriptedHttpClient client_;
};

struct SignIn {
  int status;
  std::string out;
  std::string err;
};

SignIn signIn(std::vector<std::string> args) {
  ScriptedSource http;
  FixedClock clock;
  std::ostringstream out;
  std::ostringstream err;
  // The function given seconds returns at once, so it adds no real waiting to a run; the one given
  // a string does nothing and returns false.
  LoginContext context{http,
                       clock,
                       "/nonexistent/quillet-tokens",
                       out,
                       err,
                       [](std::chrono::seconds) {},
                       [](const std::string&) { return false; }};
  int status = runOauthLogin(args, context);
  return {status, out.str(), err.str()};
}

TEST(OauthLogin, AloneShowsItsUsageAndNothingElse) {
  SignIn run = signIn({});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, loginUsage());
  EXPECT_EQ(run.err, "");
}

TEST(OauthLogin, AFailureIsOneLineEvenWhenItQuotesALineBreak) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-server", "smtp.gmail.com", "-bogus\nline two"},
           {"-server", "smtp.office365.com", "-username", "ops@contoso.com", "-clientid", "id",
            "-flow", "device\r\nbrowser"},
           {"-server", "mail.example.org", "-username", "ops@example.org", "-clientid", "id",
            "-provider", "other\n"}}) {
    SignIn run = signIn(args);
    EXPECT_EQ(run.status, 1);
    // This has to stop the test when it fails: for empty text size() - 1 wraps round to npos,
    // which is also what the search below returns, so that check alone would pass.
    ASSERT_TRUE(run.err.starts_with("sign-in failed: ")) << run.err;
    EXPECT_EQ(run.err.find_first_of("\r\n"), run.err.size() - 1) << run.err;
  }
}

}  // namespace
}  // namespace quillet
