/*
 * Answers a token request from the store when it can and from the identity provider when it must.
 * Both public calls end in one lookup, which first reads the record without a lock. If the token
 * is stale or was refused, it takes the account's lock, reads again, sends one renewal request and
 * writes the result back before returning it. Tokens and failures leave through two helpers: one
 * copies the record's sign-in details, the other masks its secrets in the reason.
 */
#include "oauth/access_tokens.h"

#include "oauth/sign_in_advice.h"
#include "oauth/token_endpoint.h"
#include "oauth/token_store.h"

namespace quillet {
namespace {

// Masks the tokens and client secret that `record` holds at the call, since a reason can quote the
// provider's own words. The callers run it before the record takes over renewed tokens.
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
  // The status is judged before the body: a 503 with an HTML page or a 429 with an OAuth error is
  // temporary, whatever kind the response was parsed as. Status 0 stands for no answer.
  if (response.httpStatus == 0 || response.httpStatus == 429 || response.httpStatus >= 500)
    return FailureKind::temporary;
  if (response.kind == TokenResponse::Kind::refused)
    return response.error.error == "temporarily_unavailable" ? FailureKind::temporary
                                                             : FailureKind::signIn;
  // An answer such as 200 with {"token":"x"} lands here: the provider is up, but what it said is
  // unusable.
  return FailureKind::protocol;
}

// An empty or unrecognized provider is not an error; it becomes `other`.
ProviderKind providerOfRecord(const TokenRecord& record) {
  if (record.provider == "microsoft")
    return ProviderKind::microsoft;
  if (record.provider == "google")
    return ProviderKind::google;
  return ProviderKind::other;
}

AccessTokenLookup usable(const TokenRecord& record, bool fresh) {
  AccessTokenLookup lookup;
  lookup.status = AccessTokenLookup::Status::token;
  lookup.token = record.accessToken;
  lookup.fresh = fresh;
  lookup.provider = providerOfRecord(record);
  // Any value but the two API names, an empty one included, means SMTP.
  lookup.way = record.way == "graph"   ? SendWay::graph
               : record.way == "gmail" ? SendWay::gmail
                                       : SendWay::smtp;
  lookup.apiUrl = record.apiUrl;
  lookup.application = record.flow == "app";
  lookup.largeMail = record.largeMail;
  return lookup;
}

// Whether the stored token may be handed out: alive, and not the one a server just refused.
bool handOut(const TokenRecord& record, const std::string* refused, std::int64_t now) {
  // Compared by value, so a replacement that another run stored passes even though the caller was
  // refused the old token.
  return record.accessTokenUsableAt(now) && (refused == nullptr || record.accessToken != *refused);
}

}  // namespace

AccessTokenLookup StoredAccessTokens::accessTokenFor(const std::string& server,
                                                     const std::string& userName, Clock& clock) {
  // With no refused token, the lifetime alone decides.
  return lookUp(server, userName, nullptr, clock);
}

AccessTokenLookup StoredAccessTokens::renewedAccessTokenFor(const std::string& server,
                                                            const std::string& userName,
                                                            const std::string& refused,
                                                            Clock& clock) {
  return lookUp(server, userName, &refused, clock);
}

AccessTokenLookup StoredAccessTokens::lookUp(const std::string& server, const std::string& userName,
                                             const std::string* refused, Clock& clock) {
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
  // The fast path: a usable token costs neither the lock nor the HTTP client.
  if (handOut(record, refused, clock.now()))
    return usable(record, false);

  std::string what =
      "cannot renew the sign-in token for " + account.userName + " at " + account.server;
  std::string error;
  // Stays in scope until the return, so the second read, the request and the write below happen
  // under one lock.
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
  // The clock is read anew, because the wait for the lock may have used up the token's last
  // seconds.
  if (handOut(record, refused, clock.now()))
    return usable(record, false);
  // The app flow renews with its client secret and needs no refresh token. Checked before the HTTP
  // client is asked for, so this failure does not depend on the module.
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
  // Must be worked out before the record is overwritten below. A provider that sends the same
  // refresh token back has not rotated it.
  const bool rotated =
      !response.grant.refreshToken.empty() && response.grant.refreshToken != record.refreshToken;
  record.accessToken = response.grant.accessToken;
  record.expiresAt = clock.now() + response.grant.expiresIn;
  // An answer without a refresh token leaves the old one in force; copying the empty string would
  // end the sign-in.
  if (!response.grant.refreshToken.empty())
    record.refreshToken = response.grant.refreshToken;
  // The write comes first in the condition, so it happens even when there is no stream for
  // warnings.
  if (!store.write(record, &error) && warnings_ != nullptr) {
    // The send goes on with the new token; what is lost is the file's copy.
    *warnings_ << "Warning: the renewed sign-in token for " << account.userName << " at "
               << account.server << " cannot be stored (" << error << ")"
               << (rotated ? "; the provider replaced the refresh token, so the sign-in may be "
                             "lost for the next sends: make the token store writable, and sign "
                             "in again with quillet -oauth-login if a send then fails"
                           : "; this send uses it and the next one renews it again: make the "
                             "token store writable")
               << std::endl;
  }
  return usable(record, true);
}

}  // namespace quillet
