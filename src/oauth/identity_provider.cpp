/*
 * Holds the fixed knowledge about providers as switches over the enums: their names, addresses and
 * scopes. Nothing here keeps state. A sign-in plan first gets its provider from the server name,
 * then that provider's endpoints, and for a mail API the scope from apiScope in place of the SMTP
 * one.
 */
#include "oauth/identity_provider.h"

#include "oauth/token_store.h"
#include "oauth/url_encoding.h"

namespace quillet {

// The switches here have no default branch, so a compiler can warn when a new enumerator is not
// handled; the last case falls out to the return at the end.
const char* providerName(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::microsoft:
      return "microsoft";
    case ProviderKind::google:
      return "google";
    case ProviderKind::other:
      break;
  }
  return "other";
}

const char* flowName(SignInFlow flow) {
  switch (flow) {
    case SignInFlow::device:
      return "device";
    case SignInFlow::browser:
      return "browser";
    case SignInFlow::app:
      break;
  }
  return "app";
}

const char* wayName(SendWay way) {
  switch (way) {
    case SendWay::graph:
      return "graph";
    case SendWay::gmail:
      return "gmail";
    case SendWay::smtp:
      break;
  }
  return "smtp";
}

const char* wayTitle(SendWay way) {
  switch (way) {
    case SendWay::graph:
      return "Microsoft Graph";
    case SendWay::gmail:
      return "the Gmail API";
    case SendWay::smtp:
      break;
  }
  return "SMTP";
}

std::string defaultApiUrl(SendWay way) {
  switch (way) {
    case SendWay::graph:
      return "https://graph.microsoft.com";
    case SendWay::gmail:
      return "https://gmail.googleapis.com";
    case SendWay::smtp:
      break;
  }
  return {};
}

std::string apiScope(SendWay way, SignInFlow flow, const std::string& apiUrl, bool largeMail) {
  switch (way) {
    case SendWay::graph:
      if (flow == SignInFlow::app)
        return apiUrl + "/.default";
      // offline_access asks for a refresh token, without which a person would have to sign in
      // again; an app can use its secret each time.
      return apiUrl + "/Mail.Send " + (largeMail ? apiUrl + "/Mail.ReadWrite " : "") +
             "offline_access";
    case SendWay::gmail:
      return "https://www.googleapis.com/auth/gmail.send";
    case SendWay::smtp:
      break;
  }
  return {};
}

ProviderKind providerOfServer(const std::string& server) {
  // accountKey brings the name into the form the comparisons below expect; the user name plays no
  // part, so it is empty.
  std::string name = accountKey(server, "").server;
  if (name == "smtp.office365.com" || name == "smtp-mail.outlook.com" || name == "smtp.live.com")
    return ProviderKind::microsoft;
  if (name == "smtp.gmail.com")
    return ProviderKind::google;
  return ProviderKind::other;
}

ProviderEndpoints providerEndpoints(ProviderKind kind, SignInFlow flow, const std::string& tenant) {
  ProviderEndpoints endpoints;
  switch (kind) {
    case ProviderKind::microsoft: {
      // The tenant is given by the person and becomes one segment of the path, hence the encoding.
      std::string base =
          "https://login.microsoftonline.com/" + percentEncoded(tenant) + "/oauth2/v2.0/";
      endpoints.authorization = base + "authorize";
      endpoints.token = base + "token";
      endpoints.deviceAuthorization = base + "devicecode";
      endpoints.scope = flow == SignInFlow::app
                            ? "https://outlook.office365.com/.default"
                            : "https://outlook.office.com/SMTP.Send offline_access";
      break;
    }
    // Google's endpoints depend on neither the tenant nor the flow.
    case ProviderKind::google:
      endpoints.authorization = "https://accounts.google.com/o/oauth2/v2/auth";
      endpoints.token = "https://oauth2.googleapis.com/token";
      endpoints.deviceAuthorization = "https://oauth2.googleapis.com/device/code";
      endpoints.scope = "https://mail.google.com/";
      // Without these Google grants no refresh token, and the sign-in would last an hour.
      endpoints.extraAuthorizationFields = {{"access_type", "offline"}, {"prompt", "consent"}};
      break;
    // All fields stay empty; planLogin fills them from the options and refuses the plan if one it
    // needs is still missing.
    case ProviderKind::other:
      break;
  }
  return endpoints;
}

}  // namespace quillet
