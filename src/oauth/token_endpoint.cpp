/*
 * Sends form requests to a token endpoint and turns the answers into a token or one line of
 * explanation. Renewal builds its fields from a stored record and hands them to postTokenRequest;
 * grantOutcome reduces a TokenResponse to a grant or a reason.
 */
#include "oauth/token_endpoint.h"

#include "oauth/sign_in_advice.h"
#include "oauth/url_encoding.h"

namespace quillet {

TokenResponse postTokenRequest(HttpClient& http, const std::string& endpoint,
                               const FormFields& fields) {
  HttpResponse response;
  std::string error;
  HttpFailure failure;
  if (!http.post(endpoint, "application/x-www-form-urlencoded", formEncoded(fields), &response,
                 &error, &failure)) {
    TokenResponse failed;
    // Only the problem is set: the kind keeps TokenResponse's default, which has to be malformed
    // for grantOutcome to pass this text on.
    failed.problem = withAdvice(error, adviceForHttpFailure(failure));
    return failed;
  }
  return readTokenResponse(response);
}

FormFields clientFields(const std::string& clientId, const std::string& clientSecret) {
  FormFields fields{{"client_id", clientId}};
  if (!clientSecret.empty())
    fields.emplace_back("client_secret", clientSecret);
  return fields;
}

TokenResponse renewAccessToken(HttpClient& http, const TokenRecord& record) {
  FormFields fields;
  if (record.flow == "app") {
    fields = {{"grant_type", "client_credentials"}};
  } else {
    fields = {{"grant_type", "refresh_token"}, {"refresh_token", record.refreshToken}};
  }
  for (auto& field : clientFields(record.clientId, record.clientSecret))
    fields.push_back(std::move(field));
  // An empty scope is left out altogether and not sent as an empty field.
  if (!record.scope.empty())
    fields.emplace_back("scope", record.scope);
  return postTokenRequest(http, record.tokenEndpoint, fields);
}

// Takes the response by value so that the grant or the problem can be moved out of it.
GrantOutcome grantOutcome(TokenResponse response) {
  GrantOutcome outcome;
  switch (response.kind) {
    case TokenResponse::Kind::granted:
      outcome.granted = true;
      outcome.grant = std::move(response.grant);
      break;
    case TokenResponse::Kind::refused:
      outcome.reason = withAdvice(
          "the identity provider refused the sign-in (" + response.error.describe() + ")",
          adviceForProviderError(response.error));
      break;
    case TokenResponse::Kind::malformed:
      outcome.reason = std::move(response.problem);
      break;
  }
  return outcome;
}

std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.size() < 4)
      continue;
    // The search resumes after the four stars, so replaced text is not matched again; otherwise a
    // secret of "****" would loop for ever. With the secret abcdef, "id=abcdef" becomes "id=****".
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 4))
      text.replace(at, secret.size(), "****");
  }
  return text;
}

}  // namespace quillet
