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

AccountTransport::AccountTransport(MailTransport& smtp, AccessTokenSource* tokens, Clock& clock,
                                   ApiWays api)
    : smtp_(smtp), tokens_(tokens), clock_(clock), api_(std::move(api)) {
  if (api_.trace == nullptr)
    api_.trace = &noTrace();
  if (!api_.pause)
    api_.pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
}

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
    if (lookup.way != SendWay::smtp)
      return sendThroughApi(lookup, settings, account.tokenRenewal, envelope, message);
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
  trace.record(ProtocolTrace::Event::note, "sending through " + name + " at " + lookup.apiUrl +
                                               " as the stored sign-in of " + settings.userName +
                                               " at " + settings.server + " chose");

  ApiContext context{*http, trace, clock_, api_.pause};
  context.connect = api_.timeouts.connect;
  context.answer = api_.timeouts.reply;
  context.messageAnswer = api_.timeouts.dataReply;
  context.stalledUpload = api_.timeouts.stalledUpload;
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
  return smtp_.send(settings, envelope, message);
}

}  // namespace quillet
