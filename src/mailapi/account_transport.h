// The way a message goes out for its account, in one place for every caller (a send, and a message
// kept for later): SMTP with the password; SMTP with the access token stored for the account;
// or, when the account's sign-in chose it, Microsoft Graph or the Gmail API, for accounts whose
// SMTP sign-in is switched off. A token that the server or the API refuses before its time is
// renewed once and tried once more. The reason of a failure ends with what to do where the advice
// table knows the reply, and its kind says whether trying later may help, whichever the way.
#pragma once

#include <chrono>
#include <functional>

#include "net/protocol_trace.h"
#include "oauth/access_tokens.h"
#include "oauth/http_module.h"
#include "smtp/mail_transport.h"
#include "smtp/smtp_session.h"
#include "system/clock.h"

namespace quillet {

// What the API ways need; borrowed. Without an HTTP client source, messages of accounts that go
// through an API fail as a fault of this machine.
struct ApiWays {
  HttpClientSource* http = nullptr;  // the HTTP module, loaded only when an API is used
  ProtocolTrace* trace = nullptr;    // null: no trace
  // Waits as a busy provider asks; null: the thread sleeps.
  std::function<void(std::chrono::milliseconds)> pause;
  // The connect time-out, the answer to a small request (reply), to one that carries the message
  // (dataReply), and a stalled upload, as for SMTP.
  SmtpTimeouts timeouts;
};

class AccountTransport final : public MailTransport {
 public:
  // `smtp` carries the messages of accounts without a stored token and those that sign in to
  // SMTP with one. `tokens` may be null (no token store). All are borrowed.
  AccountTransport(MailTransport& smtp, AccessTokenSource* tokens, Clock& clock, ApiWays api = {});

  // Sends `message` for the account of `settings` (its server and user name). With
  // authentication on and a token stored for the account, the account's way is the stored
  // sign-in's: SMTP with the token (never the password), or the API it names, whose requests go
  // to the API instead of the server. A stored token that cannot be used fails the send with its
  // reason before anything is contacted. Otherwise the contract of MailTransport::send, whatever
  // the way: status 0 once the server or the API accepted the message; a failure's reason is one
  // line that ends with the advice for it where there is one, its kind one of FailureKind's (the
  // API's 429, 503, time-outs and an unreachable provider temporary), `inDoubt` set when the
  // message went out in full and no answer came.
  SendResult send(const ServerSettings& settings, const Envelope& envelope,
                  MessageSource& message) override;
  // The same for `message` and the messages `following` hands out after it, all of the one
  // account of `settings`, on one connection while it serves (MailTransport::sendAll). A stored
  // token that cannot be used fails the first message before anything is connected, with
  // beforeMessage set. Each result says whether a token is stored for the account.
  SendResult sendAll(const ServerSettings& settings, const Envelope& envelope,
                     MessageSource& message, FollowingMessages& following) override;

 private:
  SendResult sendThroughApi(const AccessTokenLookup& lookup, const ServerSettings& settings,
                            TokenRenewal* renewal, const Envelope& envelope,
                            MessageSource& message);

  MailTransport& smtp_;
  AccessTokenSource* tokens_;
  Clock& clock_;
  ApiWays api_;
};

}  // namespace quillet
