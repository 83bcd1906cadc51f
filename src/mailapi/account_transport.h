// The way a message goes out for its account, in one place for every caller (a send, and a message
// kept for later): SMTP with the password, or with the access token stored for the account when
// there is one. A token the server refuses before its time is renewed once and tried once more.
// The reason of a failure ends with what to do where the sign-in advice knows the reply.
#pragma once

#include "oauth/access_tokens.h"
#include "smtp/mail_transport.h"
#include "system/clock.h"

namespace quillet {

class AccountTransport final : public MailTransport {
 public:
  // `smtp` carries the messages of accounts without a stored token and those that sign in to
  // SMTP with one. `tokens` may be null (no token store). All are borrowed.
  AccountTransport(MailTransport& smtp, AccessTokenSource* tokens, Clock& clock)
      : smtp_(smtp), tokens_(tokens), clock_(clock) {}

  // Sends `message` for the account of `settings` (its server and user name). With
  // authentication on and a token stored for the account, the login uses the token and never the
  // password; a stored token that cannot be used fails the send with its reason before anything
  // is connected. Otherwise the contract of MailTransport::send, with the reason of a failure
  // one line that ends with the advice for it, where there is one.
  SendResult send(const ServerSettings& settings, const Envelope& envelope,
                  MessageSource& message) override;
  // The same for `message` and the messages `following` hands out after it, all of the one
  // account of `settings`, on one connection while it serves (MailTransport::sendAll). A stored
  // token that cannot be used fails the first message before anything is connected, with
  // beforeMessage set. Each result says whether a token is stored for the account.
  SendResult sendAll(const ServerSettings& settings, const Envelope& envelope,
                     MessageSource& message, FollowingMessages& following) override;

 private:
  MailTransport& smtp_;
  AccessTokenSource* tokens_;
  Clock& clock_;
};

}  // namespace quillet
