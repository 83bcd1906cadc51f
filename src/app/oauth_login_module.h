// The -oauth-login run mode, which lives in the mail-layer module (it needs OpenSSL for its
// random values and the token store that sends read): loaded when such a run starts.
#pragma once

#include "oauth/oauth_login.h"

namespace quillet {

// Loads the module on run() and hands the run to it. When it cannot be loaded the run fails with
// one line on `err` that says which file could not be loaded and why.
class OauthLoginModule final : public OauthLogin {
 public:
  int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) override;
};

}  // namespace quillet
