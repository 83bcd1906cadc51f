// The identity providers quillet knows by name, how each is recognised from the SMTP server, and
// the endpoints and scopes of each sign-in flow.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quillet {

enum class ProviderKind { microsoft, google, other };
enum class SignInFlow { device, browser, app };
// How the sends of a signed-in account go: a token login to the SMTP server, or a mail API.
enum class SendWay { smtp, graph, gmail };

const char* providerName(ProviderKind kind);  // "microsoft", "google", "other"
const char* flowName(SignInFlow flow);        // "device", "browser", "app"
const char* wayName(SendWay way);             // "smtp", "graph", "gmail"
// The API's name for people: "Microsoft Graph", "the Gmail API" (and "SMTP").
const char* wayTitle(SendWay way);
// The API's usual base address: https://graph.microsoft.com, https://gmail.googleapis.com.
std::string defaultApiUrl(SendWay way);
// The scope that lets `flow` send through `way` at `apiUrl`: Graph's permissions are named after
// its address (Mail.Send, and Mail.ReadWrite when `largeMail`, with offline_access for a person;
// .default, the granted application permissions, for an app), Gmail's is gmail.send.
std::string apiScope(SendWay way, SignInFlow flow, const std::string& apiUrl, bool largeMail);

// The provider behind an SMTP server name (compared without regard to case or a trailing dot):
// smtp.office365.com, smtp-mail.outlook.com and smtp.live.com are Microsoft's, smtp.gmail.com is
// Google's; any other server is `other`.
ProviderKind providerOfServer(const std::string& server);

// Where and how a provider signs in. Any field may be replaced by the person signing in (other
// clouds, other providers); `other` has none of its own.
struct ProviderEndpoints {
  std::string authorization;        // the browser sign-in page
  std::string token;                // the token endpoint
  std::string deviceAuthorization;  // the device code endpoint
  std::string scope;
  // Query fields the provider needs on its sign-in page beyond the standard ones.
  std::vector<std::pair<std::string, std::string>> extraAuthorizationFields;
};

// Microsoft's identity platform (v2.0) for `tenant` ("common", "organizations", a tenant name or
// ID), with the scope of `flow`: SMTP.Send and offline_access for a person, .default (the
// SMTP.SendAsApp permission) for an application. Google's: mail.google.com, with offline access
// so that a refresh token is granted. `other`: all empty.
ProviderEndpoints providerEndpoints(ProviderKind kind, SignInFlow flow, const std::string& tenant);

}  // namespace quillet
