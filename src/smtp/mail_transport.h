// The seam between the submission and the wire: one call that hands a finished message to an SMTP
// server, and one that hands over several on the same connection. The SMTP client implements it;
// tests of the code above it may put their own in its place.
#pragma once

#include <string>
#include <vector>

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
  // The whole message had gone when the connection failed, and no answer came: the server may
  // have accepted it. Sending it again could deliver it twice.
  bool inDoubt = false;
  // The failure came before any message went: the connection, TLS or the login. Every message to
  // this server would meet it now.
  bool beforeMessage = false;
  // A send that took several transactions and failed part way: the recipients (envelope paths)
  // whose transaction the server accepted. They have the message.
  std::vector<std::string> deliveredTo;
  // A token is stored for the account (usable or not): the message can go again later without
  // its password.
  bool tokenStored = false;
};

// The messages that follow a first one on its connection (MailTransport::sendAll), handed out one
// at a time.
class FollowingMessages {
 public:
  virtual ~FollowingMessages() = default;
  // The next message, or false when none is left. `envelope` and `message` stay valid until that
  // message is settled. Called when the transport is ready to start the message's transaction,
  // which may be before the message handed out last is settled.
  virtual bool next(const Envelope** envelope, MessageSource** message) = 0;
  // How the oldest message handed out and not yet settled fared. Each message handed out is
  // settled exactly once, in the order handed out, before sendAll returns.
  virtual void settled(const SendResult& result) = 0;
  // How the first message fared (what sendAll returns), told as soon as it is known: before any
  // message after it is settled.
  virtual void firstSettled(const SendResult& result) { (void)result; }
};

// No messages after the first: sendAll as a plain send.
class NoFollowingMessages final : public FollowingMessages {
 public:
  bool next(const Envelope**, MessageSource**) override { return false; }
  void settled(const SendResult&) override {}
};

class MailTransport {
 public:
  virtual ~MailTransport() = default;
  virtual SendResult send(const ServerSettings& settings, const Envelope& envelope,
                          MessageSource& message) = 0;

  // Sends `message`, then the messages `following` hands out, one transaction each, each on the
  // way to the server that the one before it took while that way is good. Returns the result of
  // the first message; each message handed out after it is settled through `following`. After a
  // failure the transport may ask for no more, and asks for none once the way to the server is
  // lost; the caller sees which messages were never handed out. This default sends each with a
  // send() of its own and stops at the first failure.
  virtual SendResult sendAll(const ServerSettings& settings, const Envelope& envelope,
                             MessageSource& message, FollowingMessages& following) {
    SendResult first = send(settings, envelope, message);
    following.firstSettled(first);
    const Envelope* nextEnvelope = nullptr;
    MessageSource* nextMessage = nullptr;
    bool going = first.status == 0;
    while (going && following.next(&nextEnvelope, &nextMessage)) {
      SendResult result = send(settings, *nextEnvelope, *nextMessage);
      going = result.status == 0;
      following.settled(result);
    }
    return first;
  }
};

}  // namespace quillet
