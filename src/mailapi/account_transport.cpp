#include "mailapi/account_transport.h"

#include <optional>

#include "oauth/sign_in_advice.h"

namespace quillet {
namespace {

// The status of a send that failed before any server was contacted.
constexpr int kNotSentStatus = 1;

// The account's token source, asked for a new token when a server refuses the cached one.
class StoredTokenRenewal final : public TokenRenewal {
 public:
  StoredTokenRenewal(AccessTokenSource& tokens, const ServerSettings& settings, Clock& clock)
      : tokens_(tokens), settings_(settings), clock_(clock) {}

  bool renew(const std::string& refused, std::string* token, std::string* reason,
             FailureKind* kind) override {
    AccessTokenLookup lookup =
        tokens_.renewedAccessTokenFor(settings_.server, settings_.userName, refused, clock_);
    switch (lookup.status) {
      case AccessTokenLookup::Status::token:
        *token = std::move(lookup.token);
        return true;
      case AccessTokenLookup::Status::none:
        *reason = "the sign-in token for the account has been removed meanwhile";
        *kind = FailureKind::signIn;
        return false;
      case AccessTokenLookup::Status::failed:
        break;
    }
    *reason = std::move(lookup.reason);
    *kind = lookup.failureKind;
    return false;
  }

 private:
  AccessTokenSource& tokens_;
  const ServerSettings& settings_;
  Clock& clock_;
};

SendResult notSent(std::string reason, FailureKind kind) {
  SendResult result(kNotSentStatus, std::move(reason));
  result.kind = kind;
  return result;
}

}  // namespace

SendResult AccountTransport::send(const ServerSettings& settings, const Envelope& envelope,
                                  MessageSource& message) {
  ServerSettings account = settings;
  AccessTokenLookup lookup;
  if (tokens_ != nullptr && settings.authenticate)
    lookup = tokens_->accessTokenFor(settings.server, settings.userName, clock_);
  if (lookup.status == AccessTokenLookup::Status::failed)
    return notSent(lookup.reason, lookup.failureKind);
  const bool withToken = lookup.status == AccessTokenLookup::Status::token;
  std::optional<StoredTokenRenewal> renewal;
  if (withToken) {
    account.accessToken = lookup.token;
    // A token fresh from the provider that the server refuses is refused for what it is.
    if (!lookup.fresh)
      account.tokenRenewal = &renewal.emplace(*tokens_, settings, clock_);
  }

  SendResult result = smtp_.send(account, envelope, message);
  if (result.status != 0) {
    ProviderKind provider = withToken ? lookup.provider : providerOfServer(settings.server);
    result.reason = withAdvice(
        result.reason.empty() ? "the mail server did not take the message" : result.reason,
        adviceForSmtpReply(result.status, result.enhancedStatus,
                           withToken ? SignInKind::token : SignInKind::password, provider));
  }
  return result;
}

}  // namespace quillet
