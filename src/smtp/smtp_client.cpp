#include "smtp/smtp_client.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/byte_channel.h"
#include "net/tcp_connection.h"
#include "smtp/dot_stuffer.h"
#include "smtp/ehlo_capabilities.h"
#include "smtp/sasl.h"
#include "smtp/smtp_reply.h"

namespace quillet {

SmtpTimeouts SmtpTimeouts::fromEnvironment() {
  SmtpTimeouts timeouts;
  const char* text = std::getenv("QUILLET_TEST_TIMEOUT_MS");
  if (text == nullptr || *text == '\0' || std::string_view(text).size() > 9 ||
      std::string_view(text).find_first_not_of("0123456789") != std::string_view::npos) {
    return timeouts;
  }
  std::chrono::milliseconds value(std::atol(text));
  if (value.count() > 0) {
    timeouts = {value, value, value, value};
  }
  return timeouts;
}

SmtpClient::SmtpClient(SmtpTimeouts timeouts) : timeouts_(timeouts) {}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kImplicitTlsPort = 465;
// Message data goes to the channel in blocks of about this size.
constexpr std::size_t kDataBlock = 256 * 1024;

bool hasControlCharacter(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return true;
    }
  }
  return false;
}

// The name we give in EHLO: the host's name when it is a fully qualified domain name, otherwise
// the address literal of our end of the connection, which RFC 5321 asks for in that case.
std::string clientName(const Socket& socket) {
  std::string host = localHostName();
  if (!host.empty()) {
    std::string_view name(host);
    bool plausible = name.find('.') != std::string_view::npos && name.front() != '.' &&
                     name.back() != '.' && name.front() != '-' &&
                     name.find_first_not_of(
                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                         "0123456789-.") == std::string_view::npos;
    if (plausible) {
      return std::string(name);
    }
  }
  std::string literal = localAddressLiteral(socket);
  return literal.empty() ? "[127.0.0.1]" : literal;
}

std::string replaceAll(std::string text, std::string_view secret) {
  if (secret.empty()) {
    return text;
  }
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + 4)) {
    text.replace(at, secret.size(), "****");
  }
  return text;
}

// One send: a connection and the conversation on it.
class Conversation {
 public:
  Conversation(const SmtpTimeouts& timeouts, const ServerSettings& settings)
      : timeouts_(timeouts), settings_(settings) {
    // A server might echo what we sent back in an error reply; no reason may show it.
    if (settings.password.size() >= 4) {
      secrets_.push_back(settings.password);
    }
    if (!settings.accessToken.empty()) {
      secrets_.push_back(settings.accessToken);
    }
  }

  SendResult run(const Envelope& envelope, MessageSource& message);

 private:
  enum class Ending { quit, close };

  SendResult fail(std::string reason, Ending ending = Ending::close, int status = 1);
  SendResult refused(std::string_view what, const SmtpReply& reply, Ending ending = Ending::quit);
  // Reads one reply, waiting at most `timeout`; false with failure_ set otherwise.
  bool readReply(SmtpReply* reply, std::chrono::milliseconds timeout, std::string_view waitingFor);
  bool queue(std::string_view line);
  bool command(std::string_view line, SmtpReply* reply, std::string_view waitingFor);
  bool ehlo(bool allowHelo, EhloCapabilities* capabilities, SendResult* result);
  bool authenticate(const EhloCapabilities& capabilities, SendResult* result);
  bool authenticateWithToken(const EhloCapabilities& capabilities, SendResult* result);
  std::string offeredMechanisms(const EhloCapabilities& capabilities) const;
  bool sendData(MessageSource& message, SendResult* result);

  const SmtpTimeouts& timeouts_;
  const ServerSettings& settings_;
  std::optional<ByteChannel> channel_;
  SmtpReplyParser parser_;
  std::string failure_;
  std::vector<std::string> secrets_;
  std::string clientName_;
};

SendResult Conversation::fail(std::string reason, Ending ending, int status) {
  if (channel_) {
    if (ending == Ending::quit) {
      std::string ignored;
      channel_->queue("QUIT\r\n", &ignored);
      channel_->closeAfterSending();
    }
    channel_.reset();
  }
  for (const std::string& secret : secrets_) {
    reason = replaceAll(std::move(reason), secret);
  }
  return {status == 0 ? 1 : status, reason};
}

SendResult Conversation::refused(std::string_view what, const SmtpReply& reply, Ending ending) {
  SendResult result = fail(std::string(what) + ": " + reply.describe(), ending, reply.code);
  result.enhancedStatus = reply.enhancedStatus();
  return result;
}

bool Conversation::readReply(SmtpReply* reply, std::chrono::milliseconds timeout,
                             std::string_view waitingFor) {
  Clock::time_point deadline = Clock::now() + timeout;
  char buffer[16384];
  for (;;) {
    std::string error;
    switch (parser_.next(reply, &error)) {
      case SmtpReplyParser::Status::reply:
        return true;
      case SmtpReplyParser::Status::malformed:
        failure_ = "protocol error: " + error + " (waiting for " + std::string(waitingFor) + ")";
        return false;
      case SmtpReplyParser::Status::needMore:
        break;
    }
    std::size_t received = 0;
    switch (channel_->read(buffer, sizeof buffer, &received, deadline, &error)) {
      case ByteChannel::ReadStatus::data:
        parser_.feed(std::string_view(buffer, received));
        break;
      case ByteChannel::ReadStatus::closed:
        failure_ = "the server closed the connection (waiting for " + std::string(waitingFor) + ")";
        return false;
      case ByteChannel::ReadStatus::timedOut:
        failure_ = "timed out waiting for " + std::string(waitingFor);
        return false;
      case ByteChannel::ReadStatus::failed:
        failure_ = error;
        return false;
    }
  }
}

bool Conversation::queue(std::string_view line) {
  std::string error;
  if (!channel_->queue(line, &error)) {
    failure_ = error;
    return false;
  }
  return true;
}

bool Conversation::command(std::string_view line, SmtpReply* reply, std::string_view waitingFor) {
  return queue(line) && readReply(reply, timeouts_.reply, waitingFor);
}

bool Conversation::ehlo(bool allowHelo, EhloCapabilities* capabilities, SendResult* result) {
  SmtpReply reply;
  if (!command("EHLO " + clientName_ + "\r\n", &reply, "the reply to EHLO")) {
    *result = fail(failure_);
    return false;
  }
  if (reply.code == 250) {
    *capabilities = parseEhloCapabilities(reply);
    return true;
  }
  if (reply.code / 100 != 5 || !allowHelo) {
    // Without EHLO there is no STARTTLS: with TLS required, nothing more may be sent.
    *result = allowHelo ? refused("the server refused EHLO", reply)
                        : refused("the server refused EHLO", reply, Ending::close);
    return false;
  }
  if (!command("HELO " + clientName_ + "\r\n", &reply, "the reply to HELO")) {
    *result = fail(failure_);
    return false;
  }
  if (reply.code != 250) {
    *result = refused("the server refused HELO", reply);
    return false;
  }
  *capabilities = EhloCapabilities{};
  return true;
}

std::string Conversation::offeredMechanisms(const EhloCapabilities& capabilities) const {
  std::string offered;
  for (const std::string& name : capabilities.authMechanisms) {
    offered += (offered.empty() ? "" : " ") + name;
  }
  return printableServerText(offered);
}

bool Conversation::authenticateWithToken(const EhloCapabilities& capabilities, SendResult* result) {
  // With a token stored for the account the password is never sent, not even as a fallback.
  SaslMechanism mechanism = chooseOauthMechanism(capabilities.authMechanisms);
  if (mechanism == SaslMechanism::none) {
    *result = fail(
        "a sign-in token is stored for this account, but the server offers no token login "
        "(XOAUTH2 or OAUTHBEARER; it offers: " +
            offeredMechanisms(capabilities) + ")",
        Ending::quit);
    return false;
  }
  std::string response = mechanism == SaslMechanism::xoauth2
                             ? xoauth2InitialResponse(settings_.userName, settings_.accessToken)
                             : oauthBearerInitialResponse(settings_.userName, settings_.server,
                                                          settings_.port, settings_.accessToken);
  secrets_.push_back(response);
  SmtpReply reply;
  if (!command("AUTH " + std::string(saslMechanismName(mechanism)) + " " + response + "\r\n",
               &reply, "the reply to AUTH")) {
    *result = fail(failure_);
    return false;
  }
  std::string explanation;
  if (reply.code == 334) {
    // A refused token: the challenge says why, and the server gives its final reply only once
    // the client has ended the exchange.
    explanation = describeOauthChallenge(reply.lines.empty() ? "" : reply.lines.front());
    if (!command(oauthFailureAcknowledgement(mechanism) + "\r\n", &reply, "the reply to AUTH")) {
      *result = fail(failure_);
      return false;
    }
    if (reply.code == 235) {
      *result = fail("protocol error: the server accepted a token it had refused", Ending::quit);
      return false;
    }
  }
  if (reply.code != 235) {
    std::string reason = "login failed: " + reply.describe();
    if (!explanation.empty()) {
      reason += " (the server said: " + explanation + ")";
    }
    *result = fail(reason, Ending::quit, reply.code);
    result->enhancedStatus = reply.enhancedStatus();
    return false;
  }
  return true;
}

bool Conversation::authenticate(const EhloCapabilities& capabilities, SendResult* result) {
  if (!settings_.accessToken.empty()) {
    return authenticateWithToken(capabilities, result);
  }
  SaslMechanism mechanism = chooseSaslMechanism(capabilities.authMechanisms);
  if (mechanism == SaslMechanism::none) {
    *result = fail("the server offers no login method we support (it offers: " +
                       offeredMechanisms(capabilities) + ")",
                   Ending::quit);
    return false;
  }
  const std::string& user = settings_.userName;
  const std::string& password = settings_.password;
  SmtpReply reply;
  auto step = [&](const std::string& line) {
    if (!command(line, &reply, "the reply to AUTH")) {
      *result = fail(failure_);
      return false;
    }
    return true;
  };
  auto expectChallenge = [&]() {
    if (reply.code != 334) {
      *result = refused("login failed", reply);
      return false;
    }
    return true;
  };

  switch (mechanism) {
    case SaslMechanism::plain: {
      std::string response = plainInitialResponse(user, password);
      secrets_.push_back(response);
      if (!step("AUTH PLAIN " + response + "\r\n")) {
        return false;
      }
      break;
    }
    case SaslMechanism::login: {
      // LOGIN defines no initial response: the server asks for each value in turn.
      std::string encodedPassword = base64Encode(password);
      secrets_.push_back(encodedPassword);
      if (!step("AUTH LOGIN\r\n") || !expectChallenge() || !step(base64Encode(user) + "\r\n") ||
          !expectChallenge() || !step(encodedPassword + "\r\n")) {
        return false;
      }
      break;
    }
    case SaslMechanism::cramMd5: {
      if (!step("AUTH CRAM-MD5\r\n") || !expectChallenge()) {
        return false;
      }
      std::string challenge = reply.lines.empty() ? std::string() : reply.lines.front();
      std::optional<std::string> response = cramMd5Response(user, password, challenge);
      if (!response) {
        // Cancel the exchange (RFC 4954) and stop: the server is not speaking CRAM-MD5.
        std::string ignored;
        channel_->queue("*\r\n", &ignored);
        *result =
            fail("protocol error: the server's CRAM-MD5 challenge is not base64", Ending::quit);
        return false;
      }
      secrets_.push_back(*response);
      if (!step(*response + "\r\n")) {
        return false;
      }
      break;
    }
    case SaslMechanism::none:
    case SaslMechanism::oauthBearer:
    case SaslMechanism::xoauth2:
      break;
  }
  if (reply.code != 235) {
    *result = refused("login failed", reply);
    return false;
  }
  return true;
}

bool Conversation::sendData(MessageSource& message, SendResult* result) {
  DotStuffer stuffer;
  std::string block;
  block.reserve(2 * kDataBlock + 8);
  for (;;) {
    std::string_view chunk;
    std::string error;
    if (!message.next(&chunk, &error)) {
      // We are inside DATA: closing without the final "." makes the server drop the message.
      *result = fail("cannot read the message: " + error, Ending::close);
      return false;
    }
    if (chunk.empty()) {
      break;
    }
    while (!chunk.empty()) {
      std::string_view piece = chunk.substr(0, kDataBlock);
      chunk.remove_prefix(piece.size());
      stuffer.add(piece, &block);
      if (block.size() >= kDataBlock) {
        if (!queue(block)) {
          *result = fail(failure_);
          return false;
        }
        block.clear();
      }
    }
  }
  // The last data and the final "." leave together.
  stuffer.finish(&block);
  if (!queue(block)) {
    *result = fail(failure_);
    return false;
  }
  return true;
}

SendResult Conversation::run(const Envelope& envelope, MessageSource& message) {
  if (settings_.sendUsing != 2) {
    return fail("send method " + std::to_string(settings_.sendUsing) +
                " is not supported (only 2: an SMTP server)");
  }
  std::uint16_t port = parsePort(settings_.port);
  if (port == 0) {
    return fail("the port setting is not a number from 1 to 65535");
  }
  if (settings_.server.empty()) {
    return fail("no SMTP server given");
  }
  if (hasControlCharacter(settings_.server)) {
    return fail("the server name contains a control character");
  }
  if (envelope.mailFrom.empty()) {
    return fail("no sender address");
  }
  if (envelope.recipients.empty()) {
    return fail("no recipient");
  }
  // Addresses go into command lines: a line break in one would be a command of its own.
  if (hasControlCharacter(envelope.mailFrom)) {
    return fail("the sender address contains a control character");
  }
  for (const std::string& recipient : envelope.recipients) {
    if (recipient.empty() || hasControlCharacter(recipient)) {
      return fail("a recipient address is empty or contains a control character");
    }
  }

  std::string error;
  Socket socket = connectTcp(settings_.server, port, timeouts_.connect, &error);
  if (!socket.valid()) {
    return fail(error);
  }
  clientName_ = clientName(socket);
  channel_.emplace(std::move(socket), timeouts_.stalledUpload);

  bool implicitTls = settings_.useSsl && port == kImplicitTlsPort;
  bool startTls = settings_.useSsl && !implicitTls;
  if (implicitTls &&
      !channel_->startTls(settings_.server, Clock::now() + timeouts_.reply, &error)) {
    return fail(error);
  }

  SmtpReply reply;
  if (!readReply(&reply, timeouts_.reply, "the greeting")) {
    return fail(failure_);
  }
  if (reply.code != 220) {
    return refused("the server refused the connection", reply);
  }

  SendResult result;
  EhloCapabilities capabilities;
  if (!ehlo(!startTls, &capabilities, &result)) {
    return result;
  }
  if (startTls) {
    // TLS is required: if it cannot be had, nothing more is sent, credentials least of all.
    if (!capabilities.startTls) {
      return fail("the server does not offer STARTTLS");
    }
    if (!command("STARTTLS\r\n", &reply, "the reply to STARTTLS")) {
      return fail(failure_);
    }
    if (reply.code != 220) {
      return refused("the server refused STARTTLS", reply, Ending::close);
    }
    // Bytes after the reply were sent before the handshake, unprotected: an attacker's injection
    // would otherwise be read as replies inside TLS (RFC 3207 section 5).
    if (parser_.buffered() != 0) {
      return fail("protocol error: the server sent data after its reply to STARTTLS");
    }
    if (!channel_->startTls(settings_.server, Clock::now() + timeouts_.reply, &error)) {
      return fail(error);
    }
    if (!ehlo(false, &capabilities, &result)) {
      return result;
    }
  }

  if (settings_.authenticate && !capabilities.authMechanisms.empty() &&
      !authenticate(capabilities, &result)) {
    return result;
  }

  std::string mail = "MAIL FROM:<" + envelope.mailFrom + ">";
  if (capabilities.size) {
    mail += " SIZE=" + std::to_string(message.size());
  }
  mail += "\r\n";
  std::vector<std::string> rcpts;
  for (const std::string& recipient : envelope.recipients) {
    rcpts.push_back("RCPT TO:<" + recipient + ">\r\n");
  }

  SmtpReply mailReply;
  std::vector<SmtpReply> rcptReplies;
  SmtpReply dataReply;
  if (capabilities.pipelining) {
    // One flight: MAIL, every RCPT and DATA (RFC 2920), then the replies in order.
    if (!queue(mail)) {
      return fail(failure_);
    }
    for (const std::string& rcpt : rcpts) {
      if (!queue(rcpt)) {
        return fail(failure_);
      }
    }
    if (!queue("DATA\r\n")) {
      return fail(failure_);
    }
    if (!readReply(&mailReply, timeouts_.reply, "the reply to MAIL FROM")) {
      return fail(failure_);
    }
    for (std::size_t i = 0; i < rcpts.size(); ++i) {
      SmtpReply rcptReply;
      if (!readReply(&rcptReply, timeouts_.reply, "the reply to RCPT TO")) {
        // A server that refused the sender may hang up before answering the rest.
        return mailReply.positive()
                   ? fail(failure_)
                   : refused("the server refused the sender <" + envelope.mailFrom + ">", mailReply,
                             Ending::close);
      }
      rcptReplies.push_back(std::move(rcptReply));
    }
    if (!readReply(&dataReply, timeouts_.reply, "the reply to DATA")) {
      return mailReply.positive()
                 ? fail(failure_)
                 : refused("the server refused the sender <" + envelope.mailFrom + ">", mailReply,
                           Ending::close);
    }
  } else {
    if (!command(mail, &mailReply, "the reply to MAIL FROM")) {
      return fail(failure_);
    }
    if (mailReply.positive()) {
      for (const std::string& rcpt : rcpts) {
        SmtpReply rcptReply;
        if (!command(rcpt, &rcptReply, "the reply to RCPT TO")) {
          return fail(failure_);
        }
        bool accepted = rcptReply.positive();
        rcptReplies.push_back(std::move(rcptReply));
        if (!accepted) {
          break;  // the message will not go: no need to ask about the others
        }
      }
    }
  }

  // DATA was accepted only when the server is now reading message text: then the one safe way to
  // abandon the transaction is to close, since anything we send would become part of the message.
  Ending abandon = dataReply.code == 354 ? Ending::close : Ending::quit;
  if (!mailReply.positive()) {
    return refused("the server refused the sender <" + envelope.mailFrom + ">", mailReply, abandon);
  }
  std::string refusals;
  int refusalCode = 0;
  for (std::size_t i = 0; i < rcptReplies.size(); ++i) {
    if (!rcptReplies[i].positive()) {
      refusals += (refusals.empty() ? "" : "; ") + ("<" + envelope.recipients[i] + ">: ") +
                  rcptReplies[i].describe();
      refusalCode = refusalCode != 0 ? refusalCode : rcptReplies[i].code;
    }
  }
  if (!refusals.empty()) {
    return fail("the server refused recipient " + refusals + " (message not sent)", abandon,
                refusalCode);
  }
  if (!capabilities.pipelining && !command("DATA\r\n", &dataReply, "the reply to DATA")) {
    return fail(failure_);
  }
  if (dataReply.code != 354) {
    return refused("the server refused DATA", dataReply);
  }

  if (!sendData(message, &result)) {
    return result;
  }
  if (!readReply(&reply, timeouts_.dataReply, "the reply to the message data")) {
    return fail(failure_);
  }
  if (reply.code != 250) {
    return refused("the server refused the message", reply);
  }
  // Accepted: say goodbye without waiting for the answer, which cannot change the outcome.
  std::string ignored;
  channel_->queue("QUIT\r\n", &ignored);
  channel_->closeAfterSending();
  channel_.reset();
  return {0, ""};
}

}  // namespace

SendResult SmtpClient::send(const ServerSettings& settings, const Envelope& envelope,
                            MessageSource& message) {
  Conversation conversation(timeouts_, settings);
  return conversation.run(envelope, message);
}

}  // namespace quillet
