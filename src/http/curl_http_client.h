// HttpClient over libcurl (with OpenSSL, as Debian's libcurl4-openssl builds it).
#pragma once

#include "http/http_client.h"

namespace quillet {

// The process's one libcurl client, initialising libcurl on first use. Null when libcurl cannot
// be initialised. Not for use from several threads at once.
HttpClient* curlHttpClient();

}  // namespace quillet
