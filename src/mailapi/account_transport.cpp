/*
 * Chooses how a message leaves for its account and carries a whole batch that way. The token
 * source is asked first: a failed lookup ends the batch at once, no token leaves the password in
 * use, and a token goes to SMTP, Graph or Gmail as the lookup's `way` says. SMTP results get
 * advice added twice over, once for the returned value and once, through a wrapper, for what the
 * batch's owner is told. Results from an API are passed on with only `tokenStored` set.
 */
#include "mailapi/account_transport.h"

#include <optional>
#include <thread>

#include "mailapi/api_caller.h"
#include "mailapi/gmail_transport.h"
#include "mailapi/graph_transport.h"
#include "oauth/sign_in_advice.h"

namespace quillet {
namespace {

// The status of a send that failed before any server or API was contacted.
constexpr int kNotSentStatus = 1;

// The account's token source, asked for a new token when a server refuses the cached one.
class StoredTokenRenewal final : public TokenRenewal {
 public:
  // Holds references only: the token source, the settings and the clock must outlive it. sendAll
  // gives it the caller's settings, not its own changed copy.
  StoredTokenRenewal(AccessTokenSource& tokens, const ServerSettings& settings, Clock& clock)
      : tokens_(tokens), settings_(settings), clock_(clock) {}

  // On true only `token` is written, on false only `reason` and `kind`, so the caller must test
  // the return value before it reads any of them.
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
        // sendAll makes this object only after a lookup has found a token. A missing one is
        // therefore a sign-in failure here, not a cue to go back to the password.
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
  // Set before the early return, so that the result of an accepted message carries it too.
  result->tokenStored = tokenStored;
  if (result->status == 0)
    return;
  // The reason may be moved from here whatever the order of evaluation, because the advice is
  // looked up from the status and the enhanced status alone.
  result->reason =
      withAdvice(result->reason.empty() ? "the mail server did not take the message"
                                        : std::move(result->reason),
                 adviceForSmtpReply(result->status, result->enhancedStatus, signIn, provider));
}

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
  // Works on a copy, since the same first result also comes back from smtp_.sendAll and is advised
  // there by sendAll. Changing a shared object would add the advice twice.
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

AccountTransport::AccountTransport(MailTransport& smtp, AccessTokenSource* tokens, Clock& clock,
                                   ApiWays api)
    : smtp_(smtp), tokens_(tokens), clock_(clock), api_(std::move(api)) {
  // With these two filled in, later code uses the trace and the pause without a check. `http` may
  // stay null and is tested before use.
  if (api_.trace == nullptr)
    api_.trace = &noTrace();
  if (!api_.pause)
    api_.pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
}

SendResult AccountTransport::send(const ServerSettings& settings, const Envelope& envelope,
                                  MessageSource& message) {
  NoFollowingMessages none;
  return sendAll(settings, envelope, message, none);
}

SendResult AccountTransport::sendAll(const ServerSettings& settings, const Envelope& envelope,
                                     MessageSource& message, FollowingMessages& following) {
  // A copy, because the token and its renewal belong to this batch only and the caller's settings
  // must stay as they were.
  ServerSettings account = settings;
  AccessTokenLookup lookup;
  // Without a token source, or with authentication off, `lookup` keeps its default state, which
  // the lines below take to mean that no token is stored.
  if (tokens_ != nullptr && settings.authenticate)
    lookup = tokens_->accessTokenFor(settings.server, settings.userName, clock_);
  const bool tokenStored = lookup.status != AccessTokenLookup::Status::none;
  if (lookup.status == AccessTokenLookup::Status::failed) {
    // The owner of the batch hears of the failure through firstSettled as well as from the return
    // value, and no following message is asked for.
    SendResult result = notSent(lookup.reason, lookup.failureKind);
    result.beforeMessage = true;
    result.tokenStored = true;
    following.firstSettled(result);
    return result;
  }
  const bool withToken = lookup.status == AccessTokenLookup::Status::token;
  // Declared outside the block because account.tokenRenewal points into it: it must live until
  // smtp_.sendAll has returned.
  std::optional<StoredTokenRenewal> renewal;
  if (withToken) {
    account.accessToken = lookup.token;
    // A token fresh from the provider that the server refuses is refused for what it is.
    if (!lookup.fresh)
      account.tokenRenewal = &renewal.emplace(*tokens_, settings, clock_);
    if (lookup.way != SendWay::smtp) {
      // An API has no connection to share: each message is a request of its own, and the first
      // failure ends the run of them as on a connection.
      SendResult first = sendThroughApi(lookup, settings, account.tokenRenewal, envelope, message);
      first.tokenStored = true;
      following.firstSettled(first);
      const Envelope* nextEnvelope = nullptr;
      MessageSource* nextMessage = nullptr;
      // `going` is tested before next(), so no message is fetched after a failure. If the second
      // of three fails, the owner gets firstSettled with status 0 and one settled with the
      // failure, the third is never asked for, and the return value is still the first one's
      // success.
      bool going = first.status == 0;
      while (going && following.next(&nextEnvelope, &nextMessage)) {
        SendResult result =
            sendThroughApi(lookup, settings, account.tokenRenewal, *nextEnvelope, *nextMessage);
        result.tokenStored = true;
        going = result.status == 0;
        following.settled(result);
      }
      return first;
    }
  }

  // A token's provider comes from its sign-in, so a Google sign-in gets Google's advice even at
  // mail.example.org. With a password only the server's name can tell.
  const ProviderKind provider = withToken ? lookup.provider : providerOfServer(settings.server);
  const SignInKind signIn = withToken ? SignInKind::token : SignInKind::password;
  Advised advised(following, tokenStored, signIn, provider);
  SendResult result = smtp_.sendAll(account, envelope, message, advised);
  advise(&result, tokenStored, signIn, provider);
  return result;
}

SendResult AccountTransport::sendThroughApi(const AccessTokenLookup& lookup,
                                            const ServerSettings& settings, TokenRenewal* renewal,
                                            const Envelope& envelope, MessageSource& message) {
  const std::string name = wayTitle(lookup.way);
  if (api_.http == nullptr)
    return notSent("cannot send through " + name + ": this build has no HTTP client",
                   FailureKind::local);
  std::string error;
  HttpClient* http = api_.http->client(&error);
  if (http == nullptr)
    return notSent("cannot send through " + name + ": " + error, FailureKind::local);
  ProtocolTrace& trace = *api_.trace;
  // Names the configured server as well, since the requests go to the API's address and the trace
  // would otherwise not show why.
  trace.record(ProtocolTrace::Event::note, "sending through " + name + " at " + lookup.apiUrl +
                                               " as the stored sign-in of " + settings.userName +
                                               " at " + settings.server + " chose");

  ApiContext context{*http, trace, clock_, api_.pause};
  context.connect = api_.timeouts.connect;
  context.answer = api_.timeouts.reply;
  context.messageAnswer = api_.timeouts.dataReply;
  context.stalledUpload = api_.timeouts.stalledUpload;
  // Each message gets a new caller that starts with the looked-up token. `renewal` is null when
  // that token came fresh from the provider.
  ApiCaller caller(context, name, lookup.token, renewal);
  switch (lookup.way) {
    case SendWay::graph: {
      GraphAccount account{lookup.apiUrl, settings.userName, lookup.application, lookup.largeMail};
      return sendThroughGraph(caller, account, envelope, message);
    }
    case SendWay::gmail:
      return sendThroughGmail(caller, lookup.apiUrl, envelope, message);
    case SendWay::smtp:
      break;
  }
  // sendAll calls this function only for ways other than smtp, so this line just gives the
  // remaining path a result.
  return smtp_.send(settings, envelope, message);
}

}  // namespace quillet
