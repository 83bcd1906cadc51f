/*
 * Turns literal option lists into sign-in plans and checks them field by field, or checks the
 * exact line of a refusal. Option lists go through a helper that joins parsing and planning; the
 * parser's own refusals are tested without it. The accepted cases cover what is filled in when
 * options are left out: provider, flow, tenant, scope and API address. The refused cases compare
 * whole messages, so changing a message's wording means changing it here too.
 */
#include "oauth/login_arguments.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillet {
namespace {

// The && keeps planLogin from running after a failed parse, so `error` then holds the parser's
// line. The arguments start empty on each call, but `result` is handed on as it came, so a test
// that reuses one plan relies on planLogin to set the fields it checks.
bool plan(std::vector<std::string> args, LoginPlan* result, std::string* error) {
  LoginArguments arguments;
  return parseLoginArguments(args, &arguments, error) && planLogin(arguments, result, error);
}

// Calls the parser alone, so a refusal here cannot come from planning. -userName differs from
// -username only in case, and -servers only by one letter at the end; both must be unknown.
TEST(LoginArguments, OptionsAreWholeWordsEachGivenOnce) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Each element has to be spelled Case{...}: a range-for deduces the element type from the braced
  // list and cannot do so from bare braces.
  for (const Case& c :
       {Case{{"-server", "s", "-userName", "u"},
             "unknown option -userName (run quillet -oauth-login alone to see the "
             "options)"},
        Case{{"-servers", "s"},
             "unknown option -servers (run quillet -oauth-login alone to see the "
             "options)"},
        Case{{"-server"}, "the option -server needs a value"},
        Case{{"-server", "a", "-server", "b"}, "the option -server is given twice"}}) {
    LoginArguments arguments;
    std::string error;
    EXPECT_FALSE(parseLoginArguments(c.args, &arguments, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(LoginArguments, ProvidersFromTheServerWithTheirUsualFlows) {
  // One plan serves all the sign-ins below. ASSERT_TRUE ends the test at a failed one, since the
  // checks after it would read values left by the sign-in before.
  LoginPlan result;
  std::string error;
  ASSERT_TRUE(
      plan({"-server", "SMTP.Office365.com", "-username", "Ops@Contoso.com", "-clientid", "id"},
           &result, &error))
      << error;
  EXPECT_EQ(result.provider, ProviderKind::microsoft);
  EXPECT_EQ(result.flow, SignInFlow::device);
  EXPECT_EQ(result.account.server, "smtp.office365.com");
  EXPECT_EQ(result.account.userName, "ops@contoso.com");
  EXPECT_EQ(result.endpoints.deviceAuthorization,
            "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode");
  EXPECT_EQ(result.endpoints.scope, "https://outlook.office.com/SMTP.Send offline_access");

  // A given -flow wins over the usual device flow, and the tenant takes the place of "common" in
  // the address path.
  ASSERT_TRUE(plan({"-server", "smtp-mail.outlook.com", "-username", "a@outlook.com", "-clientid",
                    "id", "-flow", "browser", "-tenant", "consumers"},
                   &result, &error));
  EXPECT_EQ(result.endpoints.authorization,
            "https://login.microsoftonline.com/consumers/oauth2/v2.0/authorize");

  // The application's own sign-in asks for .default, the permissions already granted to the app,
  // and not for offline_access, because this grant brings no refresh token.
  ASSERT_TRUE(plan({"-server", "smtp.office365.com", "-username", "ops@contoso.com", "-clientid",
                    "id", "-flow", "app", "-tenant", "contoso.onmicrosoft.com", "-secret", "s"},
                   &result, &error));
  EXPECT_EQ(result.endpoints.token,
            "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");
  EXPECT_EQ(result.endpoints.scope, "https://outlook.office365.com/.default");

  ASSERT_TRUE(plan({"-server", "smtp.gmail.com", "-username", "a@example.com", "-clientid", "id",
                    "-secret", "s"},
                   &result, &error));
  EXPECT_EQ(result.provider, ProviderKind::google);
  EXPECT_EQ(result.flow, SignInFlow::browser);
  EXPECT_EQ(result.endpoints.scope, "https://mail.google.com/");
  // Pins only how many extra fields the browser request carries, not their names or values.
  EXPECT_EQ(result.endpoints.extraAuthorizationFields.size(), 2u);

  // Any other provider by its endpoints; the flow follows from the endpoints given.
  ASSERT_TRUE(plan({"-server", "mail.example.org", "-username", "u", "-clientid", "id", "-tokenurl",
                    "https://idp/token", "-deviceurl", "https://idp/device", "-scope", "mail"},
                   &result, &error));
  // The server name says nothing about a provider here. The endpoints make it `other`, and
  // -deviceurl without -authurl leads to the device flow.
  EXPECT_EQ(result.provider, ProviderKind::other);
  EXPECT_EQ(result.flow, SignInFlow::device);
}

TEST(LoginArguments, TheWayOfTheSendsChoosesTheScope) {
  struct Case {
    std::vector<std::string> args;
    SendWay way;
    std::string apiUrl;
    std::string scope;
  };
  const std::vector<std::string> ms{"-server",         "smtp.office365.com", "-username",
                                    "ops@contoso.com", "-clientid",          "id"};
  const std::vector<std::string> google{
      "-server", "smtp.gmail.com", "-username", "a@example.com", "-clientid", "id", "-secret", "s"};
  // Takes the base list by value and returns the extended copy, so `ms` and `google` stay as they
  // are for the next case.
  auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  for (const Case& c : {
           Case{ms, SendWay::smtp, "", "https://outlook.office.com/SMTP.Send offline_access"},
           Case{with(ms, {"-via", "graph"}), SendWay::graph, "https://graph.microsoft.com",
                "https://graph.microsoft.com/Mail.Send offline_access"},
           Case{with(ms, {"-via", "graph", "-largemail", "yes"}), SendWay::graph,
                "https://graph.microsoft.com",
                "https://graph.microsoft.com/Mail.Send https://graph.microsoft.com/Mail.ReadWrite "
                "offline_access"},
           // Another cloud's Graph names its permissions after its own address.
           Case{with(ms, {"-via", "graph", "-apiurl", "https://graph.microsoft.us/"}),
                SendWay::graph, "https://graph.microsoft.us",
                "https://graph.microsoft.us/Mail.Send offline_access"},
           Case{with(ms, {"-via", "graph", "-flow", "app", "-tenant", "t", "-secret", "s"}),
                SendWay::graph, "https://graph.microsoft.com",
                "https://graph.microsoft.com/.default"},
           Case{with(google, {"-via", "gmail"}), SendWay::gmail, "https://gmail.googleapis.com",
                "https://www.googleapis.com/auth/gmail.send"},
       }) {
    LoginPlan result;
    std::string error;
    ASSERT_TRUE(plan(c.args, &result, &error)) << error;
    EXPECT_EQ(result.way, c.way);
    EXPECT_EQ(result.apiUrl, c.apiUrl);
    EXPECT_EQ(result.endpoints.scope, c.scope);
  }
}

// The expected line also fixes which check speaks first when several could. The server "s" alone
// has no known provider either, yet the missing options are reported. The server with a line break
// is likewise refused for its characters, not for its unknown provider.
TEST(LoginArguments, SignInsThatCannotWorkAreRefusedWithTheWayOut) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<std::string> ms{"-server", "smtp.office365.com", "-username",
                                    "u",       "-clientid",          "id"};
  // Extends a copy of the Microsoft list only; cases for other servers or providers are written
  // out in full, because repeating -server would already be refused by the parser.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = ms;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // To add a case, start from options that would be accepted and break one thing, or the message
  // may come from an earlier check.
  for (const Case& c : {
           Case{{"-server", "s"},
                "-server, -username and -clientid are needed (run quillet "
                "-oauth-login alone to see the options)"},
           Case{{"-server", "mail.example.org", "-username", "u", "-clientid", "id"},
                "quillet does not know the identity provider of mail.example.org: give -provider "
                "microsoft or google, or the provider's -tokenurl, -scope and -authurl or "
                "-deviceurl"},
           Case{{"-server", "smtp.gmail.com", "-username", "u", "-clientid", "id", "-flow",
                 "device"},
                "Google allows mail access (https://mail.google.com/ or gmail.send) only through "
                "the browser sign-in: use -flow browser"},
           Case{with({"-via", "carrier-pigeon"}),
                "-via is smtp, graph or gmail, not carrier-pigeon"},
           Case{with({"-apiurl", "https://graph.microsoft.us"}),
                "-apiurl and -largemail go with -via graph or -via gmail"},
           Case{with({"-via", "graph", "-largemail", "y"}), "-largemail is yes or no, not y"},
           Case{with({"-via", "graph", "-apiurl", "http://graph.example"}),
                "-apiurl must be an https address without a query, e.g. "
                "https://graph.microsoft.com"},
           Case{with({"-via", "gmail"}),
                "the Gmail API takes a Google sign-in, not Microsoft's: give -provider google"},
           Case{{"-server", "smtp.gmail.com", "-username", "u", "-clientid", "id", "-via", "graph"},
                "Microsoft Graph takes a Microsoft sign-in, not Google's: give -provider "
                "microsoft (or the endpoints of your Microsoft cloud)"},
           Case{{"-server", "smtp.gmail.com", "-username", "u", "-clientid", "id", "-via", "gmail",
                 "-largemail", "yes"},
                "-largemail is for -via graph: the Gmail API takes messages up to 35 MB as they "
                "are"},
           Case{{"-server", "s", "-username", "u", "-clientid", "id", "-provider", "other",
                 "-tokenurl", "https://idp/token", "-secret", "x", "-via", "gmail"},
                "the Gmail API sends for a person who signs in: use -flow browser"},
           Case{with({"-flow", "app", "-secret", "s"}),
                "-flow app signs in as the application of one tenant: give -tenant with the "
                "tenant's ID or domain (e.g. contoso.onmicrosoft.com)"},
           Case{with({"-flow", "app", "-tenant", "t"}),
                "-flow app needs the app's client secret: give -secretfile (or -secret)"},
           Case{with({"-flow", "fast"}), "-flow is device, browser or app, not fast"},
           Case{with({"-provider", "yahoo"}), "-provider is microsoft, google or other, not yahoo"},
           Case{with({"-tokenurl", "http://login.example/token"}),
                "-tokenurl must be given as an https address for this sign-in"},
           Case{with({"-flow", "browser", "-authurl", "https://a b"}),
                "-authurl must be given as an https address for this sign-in"},
           Case{{"-server", "s", "-username", "u", "-clientid", "id", "-provider", "other",
                 "-tokenurl", "https://idp/token", "-deviceurl", "https://idp/d"},
                "-scope is needed for this provider (the permission to send mail, as it names it)"},
           Case{{"-server", "s\r\nx", "-username", "u", "-clientid", "id"},
                "the server and the user name may not contain spaces or control characters"},
       }) {
    LoginPlan result;
    std::string error;
    // Prints the expected message, because `error` would tell nothing about the case if the plan
    // were wrongly accepted.
    EXPECT_FALSE(plan(c.args, &result, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace quillet
