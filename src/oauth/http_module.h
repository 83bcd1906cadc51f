// Where the sign-in gets its HTTP client: the HTTP module (libcurl), loaded at the first request
// of a run and only then, so that sends with a valid cached token, and every other run, start
// without libcurl.
#pragma once

#include <string>

#include "http/http_client.h"

namespace quillet {

class HttpClientSource {
 public:
  virtual ~HttpClientSource() = default;
  // The client, or null with one line in `error` when it cannot be had.
  virtual HttpClient* client(std::string* error) = 0;
};

// Loads the HTTP module on the first call (loadModuleSymbol) and keeps it for the process.
class HttpModule final : public HttpClientSource {
 public:
  HttpClient* client(std::string* error) override;

 private:
  HttpClient* client_ = nullptr;
};

}  // namespace quillet
