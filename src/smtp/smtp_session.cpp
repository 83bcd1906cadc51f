#include "smtp/smtp_session.h"

#include <cstdlib>
#include <memory>

#include "net/tcp_connection.h"
#include "smtp/sasl.h"
#include "system/environment.h"

namespace quillet {

SmtpTimeouts SmtpTimeouts::fromEnvironment() {
  SmtpTimeouts timeouts;
  std::optional<std::string> text = environmentValue("QUILLET_TEST_TIMEOUT_MS");
  if (!text || text->empty() || text->size() > 9 ||
      text->find_first_not_of("0123456789") != std::string::npos) {
    return timeouts;
  }
  std::chrono::milliseconds value(std::atol(text->c_str()));
  if (value.count() > 0) {
    timeouts = {value, value, value, value};
  }
  return timeouts;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kImplicitTlsPort = 465;

// A timeout for a person: "30 s", or "300 ms" when it is no whole number of seconds.
std::string durationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0)
    return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

// The name we give in EHLO: the host's name when it is a fully qualified domain name, otherwise
// the address literal of our end of the connection, which RFC 5321 asks for in that case.
std::string clientName(const Connection& connection) {
  std::string name = localHostName();
  bool plausible = !name.empty() && name.find('.') != std::string::npos && name.front() != '.' &&
                   name.back() != '.' && name.front() != '-' &&
                   name.find_first_not_of(
                       "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                       "0123456789-.") == std::string::npos;
  if (plausible) {
    return name;
  }
  std::string literal = connection.localAddressLiteral();
  return literal.empty() ? "[127.0.0.1]" : literal;
}

// Why TLS could not be started: refused by one side (the certificate, no common version or
// cipher), a server that broke the protocol, or a connection that failed.
FailureKind tlsFailureKind(const ByteChannel& channel, std::string_view error) {
  if (channel.tlsRefused())
    return FailureKind::tlsPolicy;
  return error.starts_with("protocol error") ? FailureKind::protocol : FailureKind::temporary;
}

}  // namespace

SmtpSession::SmtpSession(const SmtpTimeouts& timeouts, const ServerSettings& settings,
                         ProtocolTrace& trace, Connector& connector)
    : timeouts_(timeouts),
      settings_(settings),
      trace_(trace),
      connector_(connector),
      accessToken_(settings.accessToken) {}

std::string SmtpSession::timedOut(std::string_view step, std::string_view howLong) const {
  return "timed out " + std::string(step) + " (server " + settings_.server + ", port " +
         std::to_string(parsePort(settings_.port)) + ", " + std::string(howLong) + ")";
}

void SmtpSession::loseConnection(std::string reason, FailureKind kind) {
  if (lost_.empty()) {
    lost_ = std::move(reason);
    lostKind_ = kind;
  }
}

SendResult SmtpSession::failure(std::string reason, const SmtpReply* reply, std::string_view detail,
                                FailureKind kind) const {
  int status = 1;
  std::string enhancedStatus;
  if (reply != nullptr) {
    status = reply->code == 0 ? 1 : reply->code;
    enhancedStatus = reply->enhancedStatus();
    reason += ": " + (loggingIn_ ? loginMask_.describe(*reply) : reply->describe());
    kind = reply->code / 100 == 4   ? FailureKind::temporary
           : reply->code / 100 == 5 ? (loggingIn_ ? FailureKind::signIn : FailureKind::refused)
                                    : FailureKind::protocol;
  } else if (kind == FailureKind::none) {
    kind = lost_.empty() ? FailureKind::local : lostKind_;
  }
  reason += detail;
  SendResult result(status, std::move(reason), std::move(enhancedStatus));
  result.kind = kind;
  return result;
}

SendResult SmtpSession::fail(std::string reason, const SmtpReply* reply, std::string_view detail,
                             FailureKind kind) {
  SendResult result = failure(std::move(reason), reply, detail, kind);
  if (channel_) {
    // Replies still awaited leave the server's state in doubt: it may have accepted DATA.
    if (lost_.empty() && !inDataText_ && awaited_.empty()) {
      std::string ignored;
      trace_.record(ProtocolTrace::Event::sent, "QUIT");
      channel_->queue("QUIT\r\n", &ignored);
    }
    channel_->closeAfterSending();
    channel_.reset();
  }
  awaited_.clear();
  trace_.record(ProtocolTrace::Event::note, "the send failed; the connection is closed");
  return result;
}

SendResult SmtpSession::succeed() {
  if (channel_) {
    std::string ignored;
    trace_.record(ProtocolTrace::Event::sent, "QUIT");
    channel_->queue("QUIT\r\n", &ignored);
    channel_->closeAfterSending();
    channel_.reset();
  }
  return {0, ""};
}

bool SmtpSession::text(std::string_view bytes) {
  textBytes_ += bytes.size();
  return queue(bytes);
}

bool SmtpSession::queue(std::string_view bytes) {
  if (!lost_.empty()) {
    return false;
  }
  std::string error;
  if (!channel_->queue(bytes, &error)) {
    loseConnection(stalled(error));
    return false;
  }
  return true;
}

bool SmtpSession::command(std::string_view line) {
  awaited_.push_back({timeouts_.reply, line == "DATA\r\n"});
  std::string_view shown = line.substr(0, line.find('\r'));
  if (loggingIn_) {
    // The AUTH command keeps its mechanism; its initial response and every later line of the
    // exchange are credentials.
    std::string masked(kHiddenMark);
    if (shown.starts_with("AUTH ")) {
      std::size_t space = shown.find(' ', 5);
      masked = std::string(shown.substr(0, space));
      if (space != std::string_view::npos)
        masked += " " + std::string(kHiddenMark);
    }
    trace_.record(ProtocolTrace::Event::sent, masked);
  } else {
    trace_.record(ProtocolTrace::Event::sent, shown);
  }
  textBytes_ = 0;
  return queue(line);
}

void SmtpSession::awaitDataReply() {
  trace_.record(ProtocolTrace::Event::sent, "(message text, " + std::to_string(textBytes_) +
                                                " bytes dot-stuffed, ending with \".\")");
  textBytes_ = 0;
  awaited_.push_back({timeouts_.dataReply});
  inDataText_ = false;
  if (channel_) {
    dataEnd_ = channel_->queuedEnd();
    // What arrives while the text leaves comes before its end; the reply to the "." cannot.
    channel_->readAheadUntil(dataEnd_);
  }
}

bool SmtpSession::dataEndSent() const {
  return channel_ && dataEnd_ > 0 && channel_->sentCount() >= dataEnd_;
}

bool SmtpSession::sendDataEnd(std::string_view waitingFor) {
  if (!channel_) {
    return false;
  }
  std::string error;
  if (lost_.empty() && !channel_->flush(&error)) {
    loseConnection(error + " (waiting for " + std::string(waitingFor) + ")");
  }
  channel_->readAheadUntil(0);
  if (!dataEndSent()) {
    return false;
  }
  if (parser_.buffered() == 0) {
    char buffer[4096];
    std::size_t received = 0;
    if (channel_->readReceived(buffer, sizeof buffer, &received, &error) !=
        ByteChannel::ReadStatus::data) {
      return true;  // an end or a failure shows when the reply is read
    }
    parser_.feed(std::string_view(buffer, received));
  }
  loseConnection("protocol error: the server replied before the end of the message data",
                 FailureKind::protocol);
  return false;
}

bool SmtpSession::flush() {
  if (!lost_.empty()) {
    return false;
  }
  std::string error;
  if (!channel_->flush(&error)) {
    loseConnection(stalled(error));
    return false;
  }
  return true;
}

std::string SmtpSession::stalled(std::string error) const {
  if (error.starts_with("timed out sending"))
    return timedOut("sending to the server",
                    "no progress for " + durationText(timeouts_.stalledUpload));
  return error;
}

std::string SmtpSession::handshakeFailed(std::string error) const {
  if (error.starts_with("timed out"))
    return timedOut("during the TLS handshake", "after " + durationText(timeouts_.reply));
  return error;
}

bool SmtpSession::readReply(SmtpReply* reply, std::chrono::milliseconds timeout,
                            std::string_view waitingFor) {
  Clock::time_point deadline = Clock::now() + timeout;
  std::string waiting(waitingFor);
  char buffer[16384];
  for (;;) {
    std::string error;
    switch (parser_.next(reply, &error)) {
      case SmtpReplyParser::Status::reply:
        traceReply(*reply);
        return true;
      case SmtpReplyParser::Status::malformed:
        loseConnection("protocol error: " + error + " (waiting for " + waiting + ")",
                       FailureKind::protocol);
        return false;
      case SmtpReplyParser::Status::needMore:
        break;
    }
    // Once the connection has failed, what already arrived is all there will be.
    std::size_t received = 0;
    ByteChannel::ReadStatus status =
        lost_.empty() ? channel_->read(buffer, sizeof buffer, &received, deadline, &error)
                      : channel_->readAvailable(buffer, sizeof buffer, &received, &error);
    switch (status) {
      case ByteChannel::ReadStatus::data:
        parser_.feed(std::string_view(buffer, received));
        break;
      case ByteChannel::ReadStatus::closed:
        loseConnection("the server closed the connection (waiting for " + waiting + ")");
        return false;
      case ByteChannel::ReadStatus::timedOut:
        loseConnection(timedOut("waiting for " + waiting, "after " + durationText(timeout)) +
                       (waitingFor == "the greeting"
                            ? " - the server took the connection and said nothing: check -port "
                              "(a server that speaks TLS from the first byte says nothing until "
                              "then; quillet starts with TLS on port 465)"
                            : ""));
        return false;
      case ByteChannel::ReadStatus::failed:
        if (lost_.empty()) {
          // Sending what was queued may be what failed: replies that arrived before can still
          // be read, and one of them may say why.
          loseConnection(error + " (waiting for " + waiting + ")");
          continue;
        }
        return false;
    }
  }
}

void SmtpSession::traceReply(const SmtpReply& reply) {
  std::string code = std::to_string(reply.code);
  // A challenge of the login, or a reply that quotes what we sent, would show credentials.
  if (loggingIn_ && (reply.code == 334 || loginMask_.quotedIn(reply))) {
    trace_.record(ProtocolTrace::Event::received, code + " " + std::string(kHiddenMark));
    return;
  }
  for (std::size_t i = 0; i < reply.lines.size(); ++i) {
    trace_.record(ProtocolTrace::Event::received,
                  code + (i + 1 < reply.lines.size() ? "-" : " ") + reply.lines[i]);
  }
}

bool SmtpSession::reply(SmtpReply* reply, std::string_view waitingFor) {
  if (awaited_.empty() || !channel_) {
    loseConnection("internal error: no reply is awaited", FailureKind::local);
    return false;
  }
  Awaited awaited = awaited_.front();
  awaited_.pop_front();
  if (!readReply(reply, awaited.timeout, waitingFor)) {
    return false;
  }
  if (awaited.startsData && reply->code == 354) {
    inDataText_ = true;
  }
  lastAnswered_ = waitingFor;
  return true;
}

bool SmtpSession::earlyReply(SmtpReply* reply) {
  return channel_ && readReply(reply, timeouts_.reply, "the rest of an early reply");
}

bool SmtpSession::serverSpoke() {
  if (parser_.buffered() > 0) {
    return true;
  }
  if (!channel_) {
    return false;
  }
  char buffer[4096];
  std::size_t received = 0;
  std::string error;
  if (channel_->readAvailable(buffer, sizeof buffer, &received, &error) !=
      ByteChannel::ReadStatus::data) {
    return false;  // an end or a failure shows when the next reply is read
  }
  parser_.feed(std::string_view(buffer, received));
  return true;
}

bool SmtpSession::startFlight() {
  if (!lost_.empty() || !awaited_.empty() || !serverSpoke()) {
    return true;
  }
  loseConnection(
      "protocol error: the server sent data that no command asked for, after " + lastAnswered_,
      FailureKind::protocol);
  return false;
}

bool SmtpSession::exchange(std::string_view line, std::string_view waitingFor, SmtpReply* reply,
                           SendResult* result) {
  if (!startFlight()) {
    *result = fail(lost_);
    return false;
  }
  command(line);  // a failed send shows when the reply is read, after those that came before it
  if (!this->reply(reply, waitingFor)) {
    *result = fail(lost_);
    return false;
  }
  return true;
}

bool SmtpSession::connect(SendResult* result) {
  std::uint16_t port = parsePort(settings_.port);
  std::string error;
  FailureKind kind = FailureKind::temporary;
  std::unique_ptr<Connection> connection =
      connector_.connect(settings_.server, port, timeouts_.connect, &error, &kind, trace_);
  if (!connection) {
    *result = fail(error, nullptr, {}, kind);
    return false;
  }
  clientName_ = clientName(*connection);
  channel_.emplace(std::move(connection), timeouts_.stalledUpload, trace_);
  if (settings_.useSsl && port == kImplicitTlsPort &&
      !channel_->startTls(settings_.server, Clock::now() + timeouts_.reply, &error)) {
    loseConnection(handshakeFailed(error), tlsFailureKind(*channel_, error));
    *result = fail(lost_);
    return false;
  }
  return true;
}

bool SmtpSession::open(std::uint64_t messageSize, SendResult* result) {
  if (!connect(result)) {
    return false;
  }
  awaited_.push_back({timeouts_.reply});
  SmtpReply greeting;
  if (!reply(&greeting, "the greeting")) {
    *result = fail(lost_);
    return false;
  }
  if (greeting.code != 220) {
    *result = fail("the server refused the connection", &greeting);
    return false;
  }
  bool wantStartTls = settings_.useSsl && !channel_->secure();
  if (!ehlo(!wantStartTls, result) || (wantStartTls && !startTls(result))) {
    return false;
  }
  // A message the server has said it will not take goes no further, credentials included.
  if (capabilities_.size && capabilities_.sizeLimit > 0 && messageSize > capabilities_.sizeLimit) {
    *result = fail("the message is " + std::to_string(messageSize) + " bytes, more than the " +
                       std::to_string(capabilities_.sizeLimit) + " bytes the server takes (SIZE)",
                   nullptr, {}, FailureKind::refused);
    return false;
  }
  if (settings_.authenticate && !capabilities_.authMechanisms.empty() && !logIn(result)) {
    return false;
  }
  return true;
}

bool SmtpSession::ehlo(bool allowHelo, SendResult* result) {
  SmtpReply reply;
  if (!exchange("EHLO " + clientName_ + "\r\n", "the reply to EHLO", &reply, result)) {
    return false;
  }
  if (reply.code == 250) {
    capabilities_ = parseEhloCapabilities(reply);
    return true;
  }
  // Without EHLO there is no STARTTLS: with TLS required, the send ends here.
  if (reply.code / 100 != 5 || !allowHelo) {
    *result = fail("the server refused EHLO", &reply);
    return false;
  }
  if (!exchange("HELO " + clientName_ + "\r\n", "the reply to HELO", &reply, result)) {
    return false;
  }
  if (reply.code != 250) {
    *result = fail("the server refused HELO", &reply);
    return false;
  }
  capabilities_ = EhloCapabilities{};
  return true;
}

bool SmtpSession::startTls(SendResult* result) {
  // TLS is required: if it cannot be had, nothing more is sent, credentials least of all.
  if (!capabilities_.startTls) {
    *result = fail(
        "the server does not offer STARTTLS - check -port (587 and 25 take STARTTLS, 465 TLS from "
        "the first byte); only for a server meant to take mail without TLS, -ssl 0 sends without "
        "it, and then the password and the message cross the network readable and changeable by "
        "anyone on the way",
        nullptr, {}, FailureKind::tlsPolicy);
    return false;
  }
  SmtpReply reply;
  if (!exchange("STARTTLS\r\n", "the reply to STARTTLS", &reply, result)) {
    return false;
  }
  if (reply.code != 220) {
    *result = fail("the server refused STARTTLS", &reply);
    return false;
  }
  // Bytes after the reply were sent before the handshake, unprotected: an attacker's injection
  // would otherwise be read as replies inside TLS (RFC 3207 section 5).
  if (serverSpoke()) {
    loseConnection("protocol error: the server sent data after its reply to STARTTLS",
                   FailureKind::protocol);
    *result = fail(lost_);
    return false;
  }
  std::string error;
  if (!channel_->startTls(settings_.server, Clock::now() + timeouts_.reply, &error)) {
    loseConnection(handshakeFailed(error), tlsFailureKind(*channel_, error));
    *result = fail(lost_);
    return false;
  }
  return ehlo(false, result);
}

SmtpSession::Login SmtpSession::authenticate(SaslMechanism mechanism, SmtpReply* reply,
                                             SendResult* result) {
  std::unique_ptr<SaslExchange> sasl = startSaslExchange(
      mechanism,
      {settings_.userName, settings_.password, accessToken_, settings_.server, settings_.port});
  // Every form of the credentials, and every line of the exchange, is kept out of what the
  // server's replies may show.
  for (const std::string& secret : sasl->secrets()) {
    loginMask_.add(secret);
  }
  std::string line = std::string("AUTH ") + saslMechanismName(mechanism);
  if (std::optional<std::string> initial = sasl->initialResponse()) {
    loginMask_.add(*initial);
    line += " " + *initial;
  }
  if (!exchange(line + "\r\n", "the reply to AUTH", reply, result)) {
    return Login::failed;
  }
  while (reply->code == 334) {
    std::optional<std::string> response =
        sasl->respond(reply->lines.empty() ? std::string() : reply->lines.front());
    if (!response) {
      // Cancel the exchange (RFC 4954) and stop: the server asks what the mechanism cannot give.
      trace_.record(ProtocolTrace::Event::sent, "*");
      queue("*\r\n");
      *result = fail(std::string("protocol error: the server's challenge does not fit the ") +
                         saslMechanismName(mechanism) + " login",
                     nullptr, {}, FailureKind::protocol);
      return Login::failed;
    }
    loginMask_.add(*response);
    if (!exchange(*response + "\r\n", "the reply to AUTH", reply, result)) {
      return Login::failed;
    }
  }
  if (reply->code == 235 && sasl->refusedInChallenge()) {
    *result = fail("protocol error: the server accepted a token it had refused", nullptr, {},
                   FailureKind::protocol);
    return Login::failed;
  }
  if (reply->code == 235) {
    return Login::accepted;
  }
  // What a challenge said is the server's too, and screened the same way, before it is cut.
  std::string said = sasl->challengeExplanation();
  refusalDetail_ = said.empty() || loginMask_.quotedIn(said)
                       ? std::string()
                       : " (the server said: " + printableServerText(said) + ")";
  return Login::refused;
}

bool SmtpSession::logIn(SendResult* result) {
  // With a token stored for the account the password is never sent, not even as a fallback.
  bool withToken = !accessToken_.empty();
  SaslMechanism mechanism = withToken ? chooseOauthMechanism(capabilities_.authMechanisms)
                                      : chooseSaslMechanism(capabilities_.authMechanisms);
  if (mechanism == SaslMechanism::none) {
    std::string offered;
    for (const std::string& name : capabilities_.authMechanisms) {
      offered += (offered.empty() ? "" : " ") + name;
    }
    *result = fail(withToken ? "a sign-in token is stored for this account, but the server offers "
                               "no token login (XOAUTH2 or OAUTHBEARER; it offers: " +
                                   printableServerText(offered) + ")"
                             : "the server offers no login method we support (it offers: " +
                                   printableServerText(offered) + ")",
                   nullptr, {}, FailureKind::signIn);
    return false;
  }
  loggingIn_ = true;
  TokenRenewal* renewal = withToken ? settings_.tokenRenewal : nullptr;
  for (bool renewed = false;; renewed = true) {
    SmtpReply reply;
    switch (authenticate(mechanism, &reply, result)) {
      case Login::accepted:
        loggingIn_ = false;
        return true;
      case Login::failed:
        // A server that hung up after refusing the first token gets the new one on a new
        // connection.
        if (renewed && result->kind == FailureKind::temporary) {
          tokenForNewConnection_ = accessToken_;
        }
        return false;
      case Login::refused:
        break;
    }
    if (renewed && reply.code == 421) {
      tokenForNewConnection_ = accessToken_;
    }
    // A refused token may have been revoked before its time: one new token from the provider,
    // one more login with it, on this connection (RFC 4954 allows another AUTH after a failed
    // one).
    if (renewed || renewal == nullptr || reply.code / 100 != 5) {
      *result = fail("login failed", &reply, refusalDetail_);
      return false;
    }
    trace_.record(ProtocolTrace::Event::note,
                  "the server refused the token: asking the identity provider for a new one");
    std::string token;
    std::string why;
    FailureKind kind = FailureKind::signIn;
    if (!renewal->renew(accessToken_, &token, &why, &kind)) {
      *result = fail("login failed", &reply,
                     refusalDetail_ +
                         "; the token was refused before its time, and a new one "
                         "cannot be had: " +
                         why);
      // The reason ends with what to do about the renewal, which is the advice that counts.
      result->kind = kind;
      result->enhancedStatus.clear();
      return false;
    }
    accessToken_ = std::move(token);
  }
}

}  // namespace quillet
