// The seam between the submission and the wire: one call that hands a finished message to an SMTP
// server. The SMTP client implements it; tests of the code above it may put their own in its place.
#pragma once

#include <string>

#include "mime/outgoing_message.h"
#include "report/run_state.h"

namespace quillet {

// Where a send gets a new access token when the server refuses the one it signed in with.
class TokenRenewal {
 public:
  virtual ~TokenRenewal() = default;
  // A new token in place of `refused` (secret), which the server has just refused. False when
  // there is none, with one line in `reason` that says why and what to do, and whether waiting
  // helps in `kind`.
  virtual bool renew(const std::string& refused, std::string* token, std::string* reason,
                     FailureKind* kind) = 0;
};

// The mail system's server settings, one field per setting of the submission.
struct ServerSettings {
  std::string server;        // host name or address literal
  std::string port;          // as given; empty means 25
  bool authenticate = true;  // log in when the server offers AUTH
  int sendUsing = 2;         // 2: send to the SMTP server above (the only method we support)
  std::string userName;
  std::string senderAddress;
  std::string password;
  bool useSsl = true;  // port 465: implicit TLS; any other port: STARTTLS, required
  // An OAuth 2.0 access token for userName. When set, the login is XOAUTH2 or OAUTHBEARER with it
  // and the password is not used. Secret like the password: never shown.
  std::string accessToken;
  // Asked once for a new token when the server refuses `accessToken`, which may have been
  // revoked before its time; null when a refusal is final (the token is fresh). Borrowed.
  TokenRenewal* tokenRenewal = nullptr;
};

// How a send ended. `status` 0: the server accepted the message. Any other value is a failure and
// `reason` is one line for a person: the server's own reply, or the local cause.
struct SendResult {
  SendResult() = default;
  SendResult(int status, std::string reason, std::string enhancedStatus = {})
      : status(status), reason(std::move(reason)), enhancedStatus(std::move(enhancedStatus)) {}

  int status = 0;
  std::string reason;
  std::string enhancedStatus;  // "5.7.139" when the server's reply that ended it carried one
  FailureKind kind = FailureKind::none;  // why it failed, for the detailed exit statuses
  // The message went out in full and the answer never came: the server may have accepted it, and
  // sending it again may deliver it twice.
  bool inDoubt = false;
};

class MailTransport {
 public:
  virtual ~MailTransport() = default;
  virtual SendResult send(const ServerSettings& settings, const Envelope& envelope,
                          MessageSource& message) = 0;
};

}  // namespace quillet
