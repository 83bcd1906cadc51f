// The access token a send signs in with, when a token is stored for its account: the cached one
// while it has at least a minute left (no network, no libcurl), otherwise a new one from the
// identity provider, stored for the runs after it.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "oauth/http_module.h"
#include "oauth/identity_provider.h"
#include "report/run_state.h"
#include "system/clock.h"

namespace quillet {

struct AccessTokenLookup {
  enum class Status {
    none,    // no token is stored for the account: the send signs in as it always has
    token,   // `token` is the access token to sign in with
    failed,  // a token is stored but cannot be used: `reason` says why and what to do
  } status = Status::none;
  std::string token;   // secret
  std::string reason;  // one line, without any secret
  // failed: whether waiting helps. temporary when the identity provider could not be reached or
  // was busy, or another run held the account's lock too long; signIn when a person must act
  // (sign in again, fix the file's permissions); protocol for a provider's answer that makes no
  // sense; local when the HTTP module cannot be loaded.
  FailureKind failureKind = FailureKind::none;
  // token: the provider granted it during this lookup, so a server that refuses it does not do so
  // because a cache went stale.
  bool fresh = false;
  // token: what the account's sign-in says of it. Whose sign-in it is (for advice that names a
  // provider), and how its sends go: SMTP, or an API at `apiUrl`, as the application itself
  // (`application`, the app flow) or as the person signed in, with large Graph messages or not.
  ProviderKind provider = ProviderKind::other;
  SendWay way = SendWay::smtp;
  std::string apiUrl;
  bool application = false;
  bool largeMail = false;
};

class AccessTokenSource {
 public:
  virtual ~AccessTokenSource() = default;
  virtual AccessTokenLookup accessTokenFor(const std::string& server, const std::string& userName,
                                           Clock& clock) = 0;
  // A new access token in place of `refused`, which a server has just refused although its stored
  // lifetime had not run out: a provider invalidates tokens early (a password change, an
  // administrator's revocation, Conditional Access). Asks the provider once, as for an expired
  // token, unless another run has already replaced the refused token, whose replacement is then
  // used. `refused` is secret.
  virtual AccessTokenLookup renewedAccessTokenFor(const std::string& server,
                                                  const std::string& userName,
                                                  const std::string& refused, Clock& clock) = 0;
};

// Tokens from the token store in `directory` (empty: no store, never a token).
//
// Renewal happens under the account's lock and re-reads the file first, so that of many runs that
// find the same token expired, the first renews it and the others use what it stored. A rotated
// refresh token replaces the old one in the same atomic write. When the new token cannot be
// stored the send still uses it, and one warning line goes to `warnings` (may be null): a provider
// that revokes the old refresh token on rotation leaves the account without a sign-in.
class StoredAccessTokens final : public AccessTokenSource {
 public:
  StoredAccessTokens(std::string directory, HttpClientSource& http,
                     std::chrono::milliseconds lockTimeout = std::chrono::minutes(2),
                     std::ostream* warnings = nullptr)
      : directory_(std::move(directory)),
        http_(http),
        lockTimeout_(lockTimeout),
        warnings_(warnings) {}

  AccessTokenLookup accessTokenFor(const std::string& server, const std::string& userName,
                                   Clock& clock) override;
  AccessTokenLookup renewedAccessTokenFor(const std::string& server, const std::string& userName,
                                          const std::string& refused, Clock& clock) override;

 private:
  // The token of `server` and `userName`; `refused` (may be null) is a token that must not be
  // handed out again.
  AccessTokenLookup lookUp(const std::string& server, const std::string& userName,
                           const std::string* refused, Clock& clock);

  std::string directory_;
  HttpClientSource& http_;
  std::chrono::milliseconds lockTimeout_;
  std::ostream* warnings_;
};

}  // namespace quillet
