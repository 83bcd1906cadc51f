// The symbol of the mail-layer module by which the program (app/oauth_login_module.h) reaches the
// -oauth-login run mode; a build without modules calls it directly.
#pragma once

#include "oauth/oauth_login.h"

namespace quillet {

inline constexpr const char* kOauthLoginEntry = "quilletOauthLogin";

}  // namespace quillet

// Returns the run mode on the real machine: the system clock, the HTTP module, the token store of
// this process's environment, the desktop's browser. Owned by the module, valid until the process
// ends.
extern "C" quillet::OauthLogin* quilletOauthLogin();
