#include "smtp/smtp_client.h"

#include <string>
#include <string_view>

#include "net/tcp_connection.h"
#include "smtp/mail_delivery.h"

namespace quillet {

SmtpClient::SmtpClient(SmtpTimeouts timeouts, ProtocolTrace& trace)
    : timeouts_(timeouts), trace_(trace) {}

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
std::string settingsProblem(const ServerSettings& settings, const Envelope& envelope) {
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
  std::string problem = settingsProblem(settings, envelope);
  if (!problem.empty()) {
    return {1, problem};
  }
  // A second connection only when a server that takes fewer recipients than SMTP requires has
  // shown its limit too late to keep the first one, or when it hung up after refusing a token
  // that was then renewed.
  ServerSettings current = settings;
  std::size_t limit = 0;
  bool newToken = false;
  bool limitLearnt = false;
  for (;;) {
    SmtpSession session(timeouts_, current, trace_);
    SendResult result;
    if (!session.open(message.size(), &result)) {
      if (session.tokenForNewConnection().empty() || newToken) {
        return result;
      }
      newToken = true;
      current.accessToken = session.tokenForNewConnection();
      current.tokenRenewal = nullptr;
      trace_.record(ProtocolTrace::Event::note, "trying the new token on a new connection");
      continue;
    }
    MailDelivery delivery(session, envelope, message);
    if (delivery.run(limit, &result, &limit) == MailDelivery::Outcome::done || limitLearnt) {
      return result;
    }
    limitLearnt = true;
  }
}

}  // namespace quillet
