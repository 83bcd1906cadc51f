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

// Ends the reason of a failure with the advice for it, where there is one.
void advise(SendResult* result, bool tokenStored, SignInKind signIn, ProviderKind provider) {
  result->tokenStored = tokenStored;
  if (result->status == 0)
    return;
  result->reason =
      withAdvice(result->reason.empty() ? "the mail server did not take the message"
                                        : std::move(result->reason),
                 adviceForSmtpReply(result->status, result->enhancedStatus, signIn, provider));
}

class NoFollowingMessages final : public FollowingMessages {
 public:
  bool next(const Envelope**, MessageSource**) override { return false; }
  void settled(const SendResult&) override {}
};

// The messages that follow the first, their results advised as the first one's.
class Advised final : public FollowingMessages {
 public:
  Advised(FollowingMessages& following, bool tokenStored, SignInKind signIn, ProviderKind provider)
      : following_(following), tokenStored_(tokenStored), signIn_(signIn), provider_(provider) {}
  bool next(const Envelope** envelope, MessageSource** message) override {
    return following_.next(envelope, message);
  }
  void settled(const SendResult& result) override {
    SendResult advised = result;
    advise(&advised, tokenStored_, signIn_, provider_);
    following_.settled(advised);
  }
  void firstSettled(const SendResult& result) override {
    SendResult advised = result;
    advise(&advised, tokenStored_, signIn_, provider_);
    following_.firstSettled(advised);
  }

 private:
  FollowingMessages& following_;
  bool tokenStored_;
  SignInKind signIn_;
  ProviderKind provider_;
};

}  // namespace

SendResult AccountTransport::send(const ServerSettings& settings, const Envelope& envelope,
                                  MessageSource& message) {
  NoFollowingMessages none;
  return sendAll(settings, envelope, message, none);
}

SendResult AccountTransport::sendAll(const ServerSettings& settings, const Envelope& envelope,
                                     MessageSource& message, FollowingMessages& following) {
  ServerSettings account = settings;
  AccessTokenLookup lookup;
  if (tokens_ != nullptr && settings.authenticate)
    lookup = tokens_->accessTokenFor(settings.server, settings.userName, clock_);
  const bool tokenStored = lookup.status != AccessTokenLookup::Status::none;
  if (lookup.status == AccessTokenLookup::Status::failed) {
    SendResult result = notSent(lookup.reason, lookup.failureKind);
    result.beforeMessage = true;
    result.tokenStored = true;
    following.firstSettled(result);
    return result;
  }
  const bool withToken = lookup.status == AccessTokenLookup::Status::token;
  std::optional<StoredTokenRenewal> renewal;
  if (withToken) {
    account.accessToken = lookup.token;
    // A token fresh from the provider that the server refuses is refused for what it is.
    if (!lookup.fresh)
      account.tokenRenewal = &renewal.emplace(*tokens_, settings, clock_);
  }

  const ProviderKind provider = withToken ? lookup.provider : providerOfServer(settings.server);
  const SignInKind signIn = withToken ? SignInKind::token : SignInKind::password;
  Advised advised(following, tokenStored, signIn, provider);
  SendResult result = smtp_.sendAll(account, envelope, message, advised);
  advise(&result, tokenStored, signIn, provider);
  return result;
}

}  // namespace quillet
