// The arguments of `quillet -oauth-login`, and the sign-in they describe: which provider, which
// flow, which endpoints, for which account.
#pragma once

#include <span>
#include <string>

#include "oauth/identity_provider.h"
#include "oauth/token_store.h"

namespace quillet {

// Each option takes the next argument as its value. Names are whole words here (unlike the send
// options, which are found inside arguments), and each may be given once.
struct LoginArguments {
  std::string server;      // -server: the SMTP server the token is for
  std::string userName;    // -username: the account, as sends name it (-username, else -from)
  std::string provider;    // -provider: microsoft, google or other; else from the server
  std::string flow;        // -flow: device, browser or app; else the provider's usual
  std::string clientId;    // -clientid: the app registration's client ID
  std::string tenant;      // -tenant: Microsoft's tenant (default "common")
  std::string secret;      // -secret: the client secret, where the provider needs one
  std::string secretFile;  // -secretfile: a file whose first line is the client secret
  std::string scope;       // -scope: replaces the provider's scope
  std::string authUrl;     // -authurl: replaces the browser sign-in address
  std::string tokenUrl;    // -tokenurl: replaces the token endpoint
  std::string deviceUrl;   // -deviceurl: replaces the device code endpoint
  std::string via;         // -via: smtp (the default), graph or gmail: how the sends will go
  std::string apiUrl;      // -apiurl: replaces the API's base address
  std::string largeMail;   // -largemail: yes or no (default): Graph sends larger than 4 MB
};

// Reads `args` (the arguments after the mode word). False with one line in `error` for an
// unknown option, an option without a value, or one given twice.
bool parseLoginArguments(std::span<const std::string> args, LoginArguments* arguments,
                         std::string* error);

// A sign-in ready to run.
struct LoginPlan {
  AccountKey account;
  ProviderKind provider = ProviderKind::other;
  SignInFlow flow = SignInFlow::device;
  ProviderEndpoints endpoints;
  std::string clientId;
  std::string clientSecret;
  SendWay way = SendWay::smtp;
  std::string apiUrl;  // for the API ways: https, without a trailing slash
  bool largeMail = false;
};

// Works out the sign-in of `arguments`; the client secret must already be in `arguments.secret`
// (read from -secretfile by the caller). False with one line in `error` saying what is missing or
// does not fit (a flow the provider does not allow, an address that is not https, ...).
bool planLogin(const LoginArguments& arguments, LoginPlan* plan, std::string* error);

// The text that `quillet -oauth-login` alone prints: the options and an example per provider.
const char* loginUsage();

}  // namespace quillet
