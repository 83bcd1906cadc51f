#include "smtp/smtp_client.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/tcp_connection.h"
#include "smtp/credential_mask.h"
#include "smtp/mail_delivery.h"

namespace quillet {

SmtpClient::SmtpClient(SmtpTimeouts timeouts, ProtocolTrace& trace, Connector& connector)
    : timeouts_(timeouts), trace_(trace), connector_(connector) {}

namespace {

bool hasControlCharacter(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return true;
    }
  }
  return false;
}

// What makes a send impossible before any connection; empty when nothing does.
std::string settingsProblem(const ServerSettings& settings) {
  if (settings.sendUsing != 2) {
    return "send method " + std::to_string(settings.sendUsing) +
           " is not supported (only 2: an SMTP server)";
  }
  if (parsePort(settings.port) == 0) {
    return "the port setting is not a number from 1 to 65535";
  }
  if (settings.server.empty()) {
    return "no SMTP server given";
  }
  if (hasControlCharacter(settings.server)) {
    return "the server name contains a control character";
  }
  return {};
}

// What makes an envelope impossible to send; empty when nothing does.
std::string envelopeProblem(const Envelope& envelope) {
  if (envelope.mailFrom.empty()) {
    return "no sender address";
  }
  if (envelope.recipients.empty()) {
    return "no recipient";
  }
  // Addresses go into command lines: a line break in one would be a command of its own.
  if (hasControlCharacter(envelope.mailFrom)) {
    return "the sender address contains a control character";
  }
  for (const std::string& recipient : envelope.recipients) {
    if (recipient.empty() || hasControlCharacter(recipient)) {
      return "a recipient address is empty or contains a control character";
    }
  }
  return {};
}

}  // namespace

SendResult SmtpClient::send(const ServerSettings& settings, const Envelope& envelope,
                            MessageSource& message) {
  NoFollowingMessages none;
  return sendAll(settings, envelope, message, none);
}

SendResult SmtpClient::sendAll(const ServerSettings& settings, const Envelope& envelope,
                               MessageSource& message, FollowingMessages& following) {
  std::string problem = settingsProblem(settings);
  if (problem.empty()) {
    problem = envelopeProblem(envelope);
  }
  if (!problem.empty()) {
    return {1, problem};
  }
  const Envelope* currentEnvelope = &envelope;
  MessageSource* currentMessage = &message;
  bool first = true;
  SendResult firstResult;
  auto settle = [&](SendResult result) {
    if (first) {
      following.firstSettled(result);
      firstResult = std::move(result);
    } else {
      following.settled(result);
    }
    first = false;
  };
  // A second connection for a message only when a server that takes fewer recipients than SMTP
  // requires has shown its limit too late to keep the first one, or when it hung up after refusing
  // a token that was then renewed.
  ServerSettings current = settings;
  std::size_t limit = 0;
  bool retried = false;
  bool newToken = false;
  // Messages handed out whose envelope cannot go: each is settled as soon as the message handed
  // out before it is, so that every message is settled in the order handed out.
  std::vector<SendResult> unusable;
  auto settleUnusable = [&] {
    for (const SendResult& skipped : unusable) {
      following.settled(skipped);
    }
    unusable.clear();
  };
  CredentialMask earlierLogins;  // what the logins on the connections before sent
  for (;;) {
    SmtpSession session(timeouts_, current, trace_, connector_);
    session.screenLoginFor(earlierLogins);
    SendResult result;
    if (!session.open(currentMessage->size(), &result)) {
      if (!session.tokenForNewConnection().empty() && !newToken) {
        newToken = true;
        current.accessToken = session.tokenForNewConnection();
        current.tokenRenewal = nullptr;
        earlierLogins = session.loginMask();
        trace_.record(ProtocolTrace::Event::note, "trying the new token on a new connection");
        continue;
      }
      result.beforeMessage = true;
      settle(std::move(result));
      settleUnusable();
      return firstResult;
    }
    auto delivery = std::make_unique<MailDelivery>(session, *currentEnvelope, *currentMessage);
    for (;;) {
      // The next message is asked for when this one's last text is queued, so that its first
      // commands leave in the same flight.
      std::unique_ptr<MailDelivery> follower;
      const Envelope* nextEnvelope = nullptr;
      MessageSource* nextMessage = nullptr;
      auto follow = [&] {
        while (following.next(&nextEnvelope, &nextMessage)) {
          std::string unfit = envelopeProblem(*nextEnvelope);
          if (unfit.empty()) {
            follower = std::make_unique<MailDelivery>(session, *nextEnvelope, *nextMessage);
            follower->queueOpening(limit);
            return true;
          }
          unusable.push_back({1, unfit});
        }
        return false;
      };
      if (delivery->run(limit, &result, &limit, follow) == MailDelivery::Outcome::retry &&
          !retried) {
        retried = true;
        earlierLogins = session.loginMask();
        break;
      }
      retried = false;
      settle(std::move(result));
      settleUnusable();
      if (!follower) {
        return firstResult;
      }
      currentEnvelope = nextEnvelope;
      currentMessage = nextMessage;
      if (session.ended()) {
        // The message before it lost the connection: this one never left.
        SendResult lost(1, "not sent: the connection was lost with the message before it (" +
                               session.lostReason() + ")");
        lost.kind = FailureKind::temporary;
        lost.beforeMessage = true;
        settle(std::move(lost));
        return firstResult;
      }
      delivery = std::move(follower);
    }
  }
}

}  // namespace quillet
