#include "app/linked_modules.h"

#include <gtest/gtest.h>

#include "http/http_module_entry.h"
#include "mime/html_module_entry.h"
#include "oauth/oauth_login_entry.h"
#include "submission/mail_layer_entry.h"
#include "system/loadable_module.h"

namespace quillet {
namespace {

// The unit tests run without the program's main(): the modules it links in are handed over here,
// before any test starts, as main() does first thing.
const bool kProvided = (provideLinkedInModules(), true);

TEST(LinkedModules, EveryEntryIsFoundWithoutLoadingAFile) {
  ASSERT_TRUE(kProvided);
  for (const char* entry :
       {kMailModuleEntry, kOauthLoginEntry, kHtmlModuleEntry, kHttpModuleEntry}) {
    std::string error;
    EXPECT_NE(loadModuleSymbol("any-file-name.so", entry, &error), nullptr)
        << entry << ": " << error;
  }
  std::string error;
  EXPECT_EQ(loadModuleSymbol("quillet-other.so", "quilletOther", &error), nullptr);
  EXPECT_EQ(error,
            "this build of quillet has no quillet-other.so linked in (entry point quilletOther)");
}

}  // namespace
}  // namespace quillet
