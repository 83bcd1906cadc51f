#include "delivery/smtp_client.h"

namespace quillet {

SmtpTimeouts SmtpTimeouts::fromEnvironment() {
  return {};
}

SmtpClient::SmtpClient(SmtpTimeouts timeouts) : timeouts_(timeouts) {}

// Placeholder until the client lands.
SendResult SmtpClient::send(const ServerSettings&, const Envelope&, MessageSource&) {
  return {1, "SMTP client not built yet"};
}

}  // namespace quillet
