#include "app/linked_modules.h"

#include "http/http_module_entry.h"
#include "mime/html_module_entry.h"
#include "oauth/oauth_login_entry.h"
#include "submission/mail_layer_entry.h"
#include "system/loadable_module.h"

namespace quillet {

void provideLinkedInModules() {
  provideLinkedInSymbol(kMailModuleEntry, reinterpret_cast<void*>(&quilletMailLayer));
  provideLinkedInSymbol(kOutboxEntry, reinterpret_cast<void*>(&quilletOutbox));
  provideLinkedInSymbol(kOauthLoginEntry, reinterpret_cast<void*>(&quilletOauthLogin));
  provideLinkedInSymbol(kHtmlModuleEntry, reinterpret_cast<void*>(&quilletHtmlToText));
  provideLinkedInSymbol(kHttpModuleEntry, reinterpret_cast<void*>(&quilletHttpClient));
}

}  // namespace quillet
