/*
 * Hands out one HTTP client, loaded from a module when first asked for; a failed attempt leaves
 * client_ null, so the next call tries again.
 */
#include "oauth/http_module.h"

#include "http/http_module_entry.h"
#include "system/loadable_module.h"

namespace quillet {

HttpClient* HttpModule::client(std::string* error) {
  if (client_ != nullptr)
    return client_;
  std::string why;
  void* entry = loadModuleSymbol(kHttpModuleFileName, kHttpModuleEntry, &why);
  if (entry == nullptr) {
    *error = "cannot load the HTTP module: " + why;
    return nullptr;
  }
  client_ = reinterpret_cast<HttpClient* (*)()>(entry)();
  if (client_ == nullptr)
    *error = "cannot start libcurl";
  return client_;
}

}  // namespace quillet
