// The entry point of -oauth-login in the mail-layer module.
#include "oauth/oauth_login_entry.h"

#include <thread>

#include "oauth/token_store.h"
#include "system/browser.h"

namespace {

class MachineOauthLogin final : public quillet::OauthLogin {
 public:
  int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) override {
    // Built anew for each run, so the store folder is looked up each time. browserWait is left at
    // its default of five minutes.
    quillet::LoginContext context{
        http_,
        quillet::systemClock(),
        quillet::tokenStoreDirectoryFromEnvironment(),
        out,
        err,
        [](std::chrono::seconds interval) { std::this_thread::sleep_for(interval); },
        quillet::openInBrowser,
    };
    return quillet::runOauthLogin(args, context);
  }

 private:
  quillet::HttpModule http_;
};

}  // namespace

// C linkage gives a plain symbol name to look up. The object is created on the first call and
// stays owned here, so callers must not delete it.
extern "C" __attribute__((visibility("default"))) quillet::OauthLogin* quilletOauthLogin() {
  static MachineOauthLogin login;
  return &login;
}
