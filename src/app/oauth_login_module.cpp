#include "app/oauth_login_module.h"

#include "app/mail_module.h"
#include "oauth/oauth_login_entry.h"
#include "system/loadable_module.h"

namespace quillet {

int OauthLoginModule::run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  std::string error;
  void* entry = loadModuleSymbol(kMailModuleFileName, kOauthLoginEntry, &error);
  if (entry == nullptr) {
    err << "sign-in failed: cannot load the mail layer: " << error << '\n';
    return 1;
  }
  return reinterpret_cast<OauthLogin* (*)()>(entry)()->run(args, out, err);
}

}  // namespace quillet
