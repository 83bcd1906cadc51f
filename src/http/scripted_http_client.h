// An HttpClient that answers from a script, for tests of the sign-in logic's branches (polling
// pace, renewal, refusals); the black-box tests meet a real identity provider over HTTPS.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "http/http_client.h"

namespace quillet {

class ScriptedHttpClient final : public HttpClient {
 public:
  struct Request {
    std::string url;
    std::string body;
  };

  // The next request gets this answer; a request beyond the script gets no answer at all.
  void answer(long status, std::string body) { answers_.push_back({status, std::move(body)}); }

  bool post(const std::string& url, const std::string&, const std::string& body,
            HttpResponse* response, std::string* error) override {
    requests.push_back({url, body});
    if (answers_.empty()) {
      *error = "cannot reach the test provider";
      return false;
    }
    *response = answers_.front();
    answers_.pop_front();
    return true;
  }

  std::vector<Request> requests;

 private:
  std::deque<HttpResponse> answers_;
};

}  // namespace quillet
