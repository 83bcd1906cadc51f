// An HttpClient that answers from a script, for tests of the logic's branches (polling pace,
// renewal, refusals, retries); the black-box tests meet real servers over HTTPS.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "http/http_client.h"

namespace quillet {

class ScriptedHttpClient final : public HttpClient {
 public:
  struct Request {
    std::string method;
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;  // a streamed body as read to its end

    const std::string* header(std::string_view name) const {
      for (const HttpHeader& field : headers) {
        if (field.name == name)
          return &field.value;
      }
      return nullptr;
    }
  };

  // The next request gets this answer.
  void answer(long status, std::string body, std::vector<HttpHeader> headers = {}) {
    Step step;
    step.response = {status, std::move(body), std::move(headers)};
    steps_.push_back(std::move(step));
  }
  // The next request gets no answer, for this reason.
  void fail(HttpFailure failure) {
    Step step;
    step.answered = false;
    step.failure = std::move(failure);
    steps_.push_back(std::move(step));
  }

  // A request beyond the script gets no answer at all (the provider cannot be reached).
  bool send(const HttpRequest& request, HttpResponse* response, HttpFailure* failure) override {
    Request seen{request.method, request.url, request.headers, request.body};
    if (request.streamedBody != nullptr) {
      seen.body.clear();
      char buffer[4096];
      std::size_t produced = 0;
      std::string error;
      while (request.streamedBody->read(buffer, sizeof buffer, &produced, &error) && produced > 0)
        seen.body.append(buffer, produced);
    }
    requests.push_back(std::move(seen));
    if (steps_.empty()) {
      failure->kind = HttpFailure::Kind::unreachable;
      failure->reason = "cannot reach the test server";
      failure->bodySentInFull = false;
      return false;
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (!step.answered) {
      *failure = std::move(step.failure);
      return false;
    }
    *response = std::move(step.response);
    return true;
  }

  std::vector<Request> requests;

 private:
  struct Step {
    bool answered = true;
    HttpResponse response;
    HttpFailure failure;
  };
  std::deque<Step> steps_;
};

}  // namespace quillet
