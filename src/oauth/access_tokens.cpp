#include "oauth/access_tokens.h"

#include "oauth/sign_in_advice.h"
#include "oauth/token_endpoint.h"
#include "oauth/token_store.h"

namespace quillet {
namespace {

AccessTokenLookup failed(std::string reason, const TokenRecord& record, FailureKind kind) {
  AccessTokenLookup lookup;
  lookup.status = AccessTokenLookup::Status::failed;
  lookup.failureKind = kind;
  lookup.reason = withoutSecrets(std::move(reason),
                                 {record.accessToken, record.refreshToken, record.clientSecret});
  return lookup;
}

// Whether a renewal that got no token is worth trying again later. The endpoint answered when the
// person signed in, so no answer at all is most likely the network or the provider being down.
FailureKind renewalFailureKind(const TokenResponse& response) {
  if (response.httpStatus == 0 || response.httpStatus == 429 || response.httpStatus >= 500)
    return FailureKind::temporary;
  if (response.kind == TokenResponse::Kind::refused)
    return response.error.error == "temporarily_unavailable" ? FailureKind::temporary
                                                             : FailureKind::signIn;
  return FailureKind::protocol;
}

AccessTokenLookup usable(const TokenRecord& record) {
  AccessTokenLookup lookup;
  lookup.status = AccessTokenLookup::Status::token;
  lookup.token = record.accessToken;
  return lookup;
}

}  // namespace

AccessTokenLookup StoredAccessTokens::accessTokenFor(const std::string& server,
                                                     const std::string& userName, Clock& clock) {
  TokenStore store(directory_);
  AccountKey account = accountKey(server, userName);
  TokenRecord record;
  std::string reason;
  switch (store.read(account, &record, &reason)) {
    case TokenStore::ReadStatus::missing:
      return {};
    case TokenStore::ReadStatus::refused:
      return failed(std::move(reason), record, FailureKind::signIn);
    case TokenStore::ReadStatus::found:
      break;
  }
  if (record.accessTokenUsableAt(clock.now()))
    return usable(record);

  std::string what =
      "cannot renew the sign-in token for " + account.userName + " at " + account.server;
  std::string error;
  FileLock lock = store.lock(account, lockTimeout_, &error);
  if (!lock.held())
    return failed(what + ": " + error, record, FailureKind::temporary);
  // Another run may have renewed it while this one waited for the lock.
  switch (store.read(account, &record, &reason)) {
    case TokenStore::ReadStatus::missing:
      return {};
    case TokenStore::ReadStatus::refused:
      return failed(std::move(reason), record, FailureKind::signIn);
    case TokenStore::ReadStatus::found:
      break;
  }
  if (record.accessTokenUsableAt(clock.now()))
    return usable(record);
  if (record.flow != "app" && record.refreshToken.empty()) {
    return failed(withAdvice(what + ": the access token has expired and no refresh token is stored",
                             "sign in again with quillet -oauth-login"),
                  record, FailureKind::signIn);
  }

  HttpClient* http = http_.client(&error);
  if (http == nullptr)
    return failed(what + ": " + error, record, FailureKind::local);
  TokenResponse response = renewAccessToken(*http, record);
  switch (response.kind) {
    case TokenResponse::Kind::refused:
      return failed(
          withAdvice(what + ": the identity provider refused (" + response.error.describe() + ")",
                     adviceForProviderError(response.error)),
          record, renewalFailureKind(response));
    case TokenResponse::Kind::malformed:
      return failed(what + ": " + response.problem, record, renewalFailureKind(response));
    case TokenResponse::Kind::granted:
      break;
  }
  record.accessToken = response.grant.accessToken;
  record.expiresAt = clock.now() + response.grant.expiresIn;
  if (!response.grant.refreshToken.empty())
    record.refreshToken = response.grant.refreshToken;
  store.write(record, &error);
  return usable(record);
}

}  // namespace quillet
