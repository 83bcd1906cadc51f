// The one symbol the HTTP module exports. The module carries libcurl, which only the runs that must
// reach an identity provider load (oauth/http_module.h); a build without modules calls the entry
// directly.
#pragma once

#include "http/http_client.h"

namespace quillet {

// The module's file name, looked for where loadModuleSymbol looks, and its entry's name.
inline constexpr const char* kHttpModuleFileName = "quillet-http.so";
inline constexpr const char* kHttpModuleEntry = "quilletHttpClient";

}  // namespace quillet

// Returns the module's client: owned by the module, valid until the process ends. Null when
// libcurl cannot be initialised.
extern "C" quillet::HttpClient* quilletHttpClient();
