/*
 * Carries one sign-in from the command line to a stored token. The arguments are parsed, completed
 * with the secret file and planned before anything is sent; the plan then picks the flow, and its
 * grant is written to the token store as a record that later sends can use. Failures on the way
 * end in one helper that prints the reason without the secrets collected so far and gives exit
 * status 1.
 */
#include "oauth/oauth_login.h"

#include <string>

#include "oauth/browser_flow.h"
#include "oauth/device_code_flow.h"
#include "oauth/login_arguments.h"
#include "oauth/token_endpoint.h"
#include "oauth/token_store.h"
#include "system/private_files.h"

namespace quillet {
namespace {

// For display only; the stored record takes its name from providerName. The switch has no default,
// so a compiler can warn when a new kind is not handled.
const char* providerTitle(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::microsoft:
      return "Microsoft";
    case ProviderKind::google:
      return "Google";
    case ProviderKind::other:
      break;
  }
  return "the identity provider";
}

const char* flowTitle(SignInFlow flow) {
  switch (flow) {
    case SignInFlow::device:
      return "device code";
    case SignInFlow::browser:
      return "browser sign-in";
    case SignInFlow::app:
      break;
  }
  return "the app's own credentials";
}

// The client secret from -secretfile: its first line, which must be private to its owner like a
// token file.
bool readSecretFile(const std::string& path, std::string* secret, std::string* error) {
  std::string text;
  std::string detail;
  switch (readPrivateFile(path, &text, &detail)) {
    case PrivateReadStatus::read:
      break;
    case PrivateReadStatus::missing:
      *error = "the secret file " + path + " does not exist";
      return false;
    case PrivateReadStatus::notPrivate:
      *error = "the secret file " + path + " may be read by others (" + detail +
               "): make it private to its owner (chmod 600 " + path + ")";
      return false;
    case PrivateReadStatus::failed:
      *error = "cannot read the secret file " + path + ": " + detail;
      return false;
  }
  *secret = text.substr(0, text.find_first_of("\r\n"));
  // Without a line break find_first_of gives npos and the whole text is taken. "abc\r\nnote" gives
  // "abc"; a file that begins with a line break gives nothing and is refused. Spaces stay part of
  // the secret.
  if (secret->empty()) {
    *error = "the secret file " + path + " has no secret on its first line";
    return false;
  }
  return true;
}

// Flushes the steps first, so that they appear before the reason when both streams go to one
// terminal. Returns the exit status so that callers can return the call itself.
int failed(LoginContext& context, const std::string& reason,
           const std::vector<std::string>& secrets) {
  context.out.flush();
  context.err << "sign-in failed: " << withoutSecrets(reason, secrets) << '\n';
  context.err.flush();
  return 1;
}

}  // namespace

int runOauthLogin(std::span<const std::string> args, LoginContext& context) {
  if (args.empty()) {
    context.out << loginUsage();
    return 1;
  }
  LoginArguments arguments;
  std::string error;
  if (!parseLoginArguments(args, &arguments, &error))
    return failed(context, error, {});
  // Giving both is refused before the file is opened. The file's secret goes into arguments.secret
  // because planLogin looks for it there.
  if (!arguments.secretFile.empty()) {
    if (!arguments.secret.empty())
      return failed(context, "give -secret or -secretfile, not both", {});
    if (!readSecretFile(arguments.secretFile, &arguments.secret, &error))
      return failed(context, error, {});
  }
  // Grows as tokens arrive, so that a later reason that quotes one can still be printed.
  std::vector<std::string> secrets{arguments.secret};
  LoginPlan plan;
  if (!planLogin(arguments, &plan, &error))
    return failed(context, error, secrets);
  // Checked before the flow starts: otherwise a person would sign in and the token would have
  // nowhere to go.
  TokenStore store(context.storeDirectory);
  if (context.storeDirectory.empty())
    return failed(context,
                  "there is no folder for the token store (no home folder): set "
                  "QUILLET_TOKEN_DIR",
                  secrets);

  context.out << "Signing in to " << plan.account.server << " as " << plan.account.userName << " ("
              << providerTitle(plan.provider) << ", " << flowTitle(plan.flow) << ").\n";
  // The flow may now wait minutes for the person, so this line must not sit in a buffer.
  context.out.flush();
  HttpClient* http = context.http.client(&error);
  if (http == nullptr)
    return failed(context, error, secrets);

  GrantOutcome outcome;
  switch (plan.flow) {
    case SignInFlow::device:
      outcome = runDeviceCodeFlow(plan, *http, context.out, context.pause);
      break;
    case SignInFlow::browser:
      outcome = runBrowserFlow(plan, *http, context.out, context.openBrowser, context.browserWait);
      break;
    // No person takes part: the application proves itself with its client ID and secret in a
    // single token request.
    case SignInFlow::app: {
      FormFields fields{{"grant_type", "client_credentials"}};
      for (auto& field : clientFields(plan.clientId, plan.clientSecret))
        fields.push_back(std::move(field));
      fields.emplace_back("scope", plan.endpoints.scope);
      outcome = grantOutcome(postTokenRequest(*http, plan.endpoints.token, fields));
      break;
    }
  }
  if (!outcome.granted)
    return failed(context, outcome.reason, secrets);
  // The app flow is exempt because it can ask for a new token with its client secret at any time.
  // The others need the refresh token to go on once the access token expires.
  if (plan.flow != SignInFlow::app && outcome.grant.refreshToken.empty()) {
    secrets.push_back(outcome.grant.accessToken);
    return failed(context,
                  "the identity provider granted no refresh token, so the sign-in would end "
                  "within the hour: ask for offline access (Microsoft: the offline_access scope)",
                  secrets);
  }

  TokenRecord record;
  record.server = plan.account.server;
  record.userName = plan.account.userName;
  record.provider = providerName(plan.provider);
  record.flow = flowName(plan.flow);
  record.tokenEndpoint = plan.endpoints.token;
  record.clientId = plan.clientId;
  record.clientSecret = plan.clientSecret;
  record.scope = plan.endpoints.scope;
  record.refreshToken = outcome.grant.refreshToken;
  record.accessToken = outcome.grant.accessToken;
  // The grant gives a duration, the record a point in time: one hour granted at 12:00 is stored as
  // 13:00.
  record.expiresAt = context.clock.now() + outcome.grant.expiresIn;
  record.way = wayName(plan.way);
  record.apiUrl = plan.apiUrl;
  record.largeMail = plan.largeMail;
  secrets.insert(secrets.end(), {record.refreshToken, record.accessToken});
  // Parallel sends may be renewing the account's previous token: take turns with them.
  FileLock lock = store.lock(plan.account, std::chrono::minutes(2), &error);
  // The write is tried only with the lock held, and `error` comes from whichever step failed. The
  // lock lasts until the function returns.
  if (!lock.held() || !store.write(record, &error))
    return failed(context, error, secrets);

  context.out << "Signed in. The token for " << record.userName << " at " << record.server
              << " is stored in " << store.pathFor(plan.account) << "\n"
              << "Sends to " << record.server << " as " << record.userName;
  // The sentence begun above is still open, so each case must finish it and end the line.
  switch (plan.way) {
    case SendWay::smtp:
      context.out << " now sign in with it instead of a password.\n";
      break;
    case SendWay::graph:
      context.out << " now go through Microsoft Graph (" << plan.apiUrl << ") instead of SMTP.\n"
                  << (plan.largeMail
                          ? "Messages larger than 4 MB go as a draft, their attachment uploaded "
                            "apart (Mail.ReadWrite).\n"
                          : "Messages larger than 4 MB need a sign-in with -largemail yes "
                            "(Mail.ReadWrite).\n");
      break;
    case SendWay::gmail:
      context.out << " now go through the Gmail API (" << plan.apiUrl
                  << ") instead of SMTP, messages of up to 35 MB.\n";
      break;
  }
  return 0;
}

}  // namespace quillet
