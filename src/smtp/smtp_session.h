// One connection to an SMTP server and the conversation on it, up to where transactions begin
// (greeting, EHLO, STARTTLS, the size check, AUTH), and the means the transactions use: commands
// queued into flights, their replies read in order, and the one way a failed send ends.
//
// Everything the server sends is untrusted. Bytes that arrive before the command they would
// answer has been sent end the send as a protocol error: a reply read ahead of its command could
// otherwise be taken for the answer to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "net/byte_channel.h"
#include "net/protocol_trace.h"
#include "net/tcp_connection.h"
#include "smtp/credential_mask.h"
#include "smtp/ehlo_capabilities.h"
#include "smtp/mail_transport.h"
#include "smtp/sasl.h"
#include "smtp/smtp_reply.h"

namespace quillet {

struct SmtpTimeouts {
  std::chrono::milliseconds connect{30000};  // the whole connect, every address included
  std::chrono::milliseconds reply{30000};    // every reply but the one after the data
  // The reply after the final ".": servers may take their time to accept a message, and a client
  // that gives up too soon reports a message as failed that the server then delivers (RFC 5321
  // section 4.5.3.2.6 asks for 10 minutes).
  std::chrono::milliseconds dataReply{600000};
  std::chrono::milliseconds stalledUpload{30000};  // an upload that makes no progress

  // The defaults, or all four set to QUILLET_TEST_TIMEOUT_MS milliseconds when that variable is
  // set: a setting meant for tests only.
  static SmtpTimeouts fromEnvironment();
};

class SmtpSession {
 public:
  // `trace` (borrowed) receives the conversation: every address tried, the TLS session, each
  // command and reply line, and each write. Credentials never reach it: during the login the
  // arguments of AUTH, the challenges and the responses are replaced by kHiddenMark, and a reply
  // that quotes a credential shows only its code. `connector` (borrowed) opens the connection.
  SmtpSession(const SmtpTimeouts& timeouts, const ServerSettings& settings,
              ProtocolTrace& trace = noTrace(), Connector& connector = tcpConnector());

  // Connects and brings the conversation to where a transaction may begin: the greeting, EHLO
  // (HELO when EHLO is refused and TLS is not wanted), STARTTLS and EHLO again when the settings
  // want TLS, a check of `messageSize` against the server's SIZE, and the login when asked for
  // and offered. False with the failure in `*result`, the connection closed.
  bool open(std::uint64_t messageSize, SendResult* result);

  const EhloCapabilities& capabilities() const { return capabilities_; }

  // Starts a flight of commands. Every reply awaited so far has been read, so anything the server
  // has sent meanwhile came unasked: false if so, with lostReason() set (a protocol error).
  bool startFlight();

  // Queues `line` (a command with its CRLF), whose reply `reply()` will read. False when the
  // connection failed (see lostReason()); the replies that arrived before can still be read.
  bool command(std::string_view line);
  // Queues message text, which gets no reply of its own.
  bool text(std::string_view bytes);
  // The text queued so far ends with the final "."; its reply is awaited with the long timeout.
  void awaitDataReply();
  // Whether the connection took everything queued up to the last awaitDataReply(), the final "."
  // included: only then can the server have the message. False before any awaitDataReply().
  bool dataEndSent() const;
  // After awaitDataReply(), before its reply (`waitingFor`) is read: sends everything queued, the
  // final "." and the commands queued behind it. True when that reply may answer the message:
  // the "." left, and the server had sent nothing before it had. False when no reply can: the
  // connection failed before the "." left, or the server spoke before then; lostReason() says
  // which, and what the server said is for earlyReply().
  bool sendDataEnd(std::string_view waitingFor);
  // Sends everything queued.
  bool flush();

  // Reads the reply to the oldest command that awaits one; `waitingFor` names it for a reason
  // ("the reply to RCPT TO"). False when there is none to be had: the connection failed or timed
  // out, or the server sent something that is not a reply (lostReason() says which). Once the
  // connection has failed, only replies that had already arrived can be read, without waiting.
  bool reply(SmtpReply* reply, std::string_view waitingFor);

  // Whether the server has sent anything not yet read: replies that came before they were asked
  // for (called when none is awaited), or early ones, such as a refusal during the upload.
  bool serverSpoke();

  // A reply the server sent before its command was complete (during the message text), waiting
  // at most the ordinary reply timeout for its end; once the connection has failed, only what
  // already arrived. False when there is none.
  bool earlyReply(SmtpReply* reply);

  // Why the connection failed, for a person; empty while it has not.
  const std::string& lostReason() const { return lost_; }

  // Ends a failed send and makes its result; the one place where a failure's status, kind and
  // reason are decided. The status is the code of `reply` when a reply of the server caused the
  // failure, 1 for a local cause. The kind follows the reply's class (4xx temporary; 5xx refused,
  // or signIn during the login; anything else protocol); without a reply it is `kind` when given,
  // else that of the lost connection when the connection failed, else local. The reason is
  // `reason`, then `reply` as one printable line (during the login, without its text if it quotes
  // the credentials), then `detail`. The conversation ends with QUIT where it is still in order,
  // and closes at once where the connection has failed or the server is reading message text
  // (anything sent would become part of the message).
  SendResult fail(std::string reason, const SmtpReply* reply = nullptr,
                  std::string_view detail = {}, FailureKind kind = FailureKind::none);
  // The result fail() makes, with the conversation left as it is: for a transaction that failed
  // at its end (the reply to the final ".") on a connection that goes on with another message.
  SendResult failure(std::string reason, const SmtpReply* reply = nullptr,
                     std::string_view detail = {}, FailureKind kind = FailureKind::none) const;

  // Whether the conversation is over (fail() or succeed() ended it, or it never began).
  bool ended() const { return !channel_; }

  // Ends a successful send: QUIT, without waiting for its answer, which changes nothing.
  SendResult succeed();

  // After open() failed: a new access token that the server refused to take on this connection
  // because it hung up after refusing the old one; the send may try it once on a new connection.
  // Empty otherwise. Secret.
  const std::string& tokenForNewConnection() const { return tokenForNewConnection_; }

  // Every form of the credentials that the login on this connection sent (secret), and, before
  // open(), the same of the connections of this send before it: a server may quote in this login
  // what it was sent, and refused, on an earlier connection.
  const CredentialMask& loginMask() const { return loginMask_; }
  void screenLoginFor(const CredentialMask& earlier) { loginMask_ = earlier; }

 private:
  struct Awaited {
    std::chrono::milliseconds timeout;
    bool startsData = false;  // DATA: a 354 means the server now reads message text
  };

  bool connect(SendResult* result);
  bool ehlo(bool allowHelo, SendResult* result);
  bool startTls(SendResult* result);
  bool logIn(SendResult* result);
  enum class Login { accepted, refused, failed };
  // One AUTH exchange with `mechanism` and the current credentials. refused: `reply` is the
  // server's final refusal (and refusalDetail_ what a challenge said); failed: `result` is made.
  Login authenticate(SaslMechanism mechanism, SmtpReply* reply, SendResult* result);
  // One command and its reply, for the steps that go one at a time.
  bool exchange(std::string_view line, std::string_view waitingFor, SmtpReply* reply,
                SendResult* result);
  bool readReply(SmtpReply* reply, std::chrono::milliseconds timeout, std::string_view waitingFor);
  void loseConnection(std::string reason, FailureKind kind = FailureKind::temporary);
  // The reason of a timeout, which names the step, the server and port, and how long it waited:
  // "timed out waiting for the greeting (server mail.example.org, port 25, after 30 s)".
  std::string timedOut(std::string_view step, std::string_view howLong) const;
  // The channel's `error` as a reason: a stalled upload, or a TLS handshake, that timed out gets
  // the place and the time; anything else stays as it is.
  std::string stalled(std::string error) const;
  std::string handshakeFailed(std::string error) const;
  // Queues bytes on the channel; false (and the connection lost) when that fails.
  bool queue(std::string_view bytes);
  void traceReply(const SmtpReply& reply);

  const SmtpTimeouts& timeouts_;
  const ServerSettings& settings_;
  std::optional<ByteChannel> channel_;
  SmtpReplyParser parser_;
  std::deque<Awaited> awaited_;
  EhloCapabilities capabilities_;
  std::string clientName_;
  std::string lost_;
  FailureKind lostKind_ = FailureKind::none;
  ProtocolTrace& trace_;
  Connector& connector_;
  std::uint64_t textBytes_ = 0;  // message text queued since the last command
  std::uint64_t dataEnd_ = 0;    // ByteChannel::queuedEnd() at the last awaitDataReply(), 0: none
  std::string lastAnswered_ = "the greeting";  // the last reply read, for protocol errors
  bool inDataText_ = false;  // the server is reading message text: only closing abandons it
  bool loggingIn_ = false;
  CredentialMask loginMask_;  // what replies during the login must not show
  std::string accessToken_;   // the token the login uses: the settings', or its renewal
  std::string refusalDetail_;
  std::string tokenForNewConnection_;
};

}  // namespace quillet
