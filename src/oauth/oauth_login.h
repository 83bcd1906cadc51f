// The -oauth-login run mode: one sign-in by a person (or, for -flow app, by the application
// itself), after which sends to that server as that account sign in with a token, unattended.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <span>
#include <string>

#include "oauth/http_module.h"
#include "system/clock.h"

namespace quillet {

// What a sign-in works with. Everything is borrowed for the duration of the run.
struct LoginContext {
  HttpClientSource& http;
  Clock& clock;
  std::string storeDirectory;  // the token store's folder
  std::ostream& out;           // the steps of the sign-in, for the person at the terminal
  std::ostream& err;           // only the one line that says why a sign-in failed
  std::function<void(std::chrono::seconds)> pause;      // between device code polls
  std::function<bool(const std::string&)> openBrowser;  // may do nothing
  std::chrono::milliseconds browserWait = std::chrono::minutes(5);
};

// Runs `quillet -oauth-login` with `args`, the arguments after the mode word, and returns the exit
// status: 0 when the token is stored, 1 otherwise. No arguments: the mode's usage text. On
// failure one line on `err` says why and what to do; no secret appears in anything printed.
int runOauthLogin(std::span<const std::string> args, LoginContext& context);

// The run mode as the program reaches it across the module boundary (oauth_login_entry.h).
class OauthLogin {
 public:
  virtual ~OauthLogin() = default;
  virtual int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) = 0;
};

}  // namespace quillet
