// The entry point of the HTTP module: the libcurl client.
#include "http/http_module_entry.h"

#include "http/curl_http_client.h"

extern "C" __attribute__((visibility("default"))) quillet::HttpClient* quilletHttpClient() {
  return quillet::curlHttpClient();
}
