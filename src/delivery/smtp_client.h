// The SMTP client: our MailTransport over TCP and OpenSSL.
#pragma once

#include <chrono>

#include "delivery/mail_transport.h"

namespace quillet {

struct SmtpTimeouts {
  std::chrono::milliseconds connect{30000};        // each address tried
  std::chrono::milliseconds reply{30000};          // every reply but the one after the data
  std::chrono::milliseconds dataReply{120000};     // the reply after the final "."
  std::chrono::milliseconds stalledUpload{30000};  // an upload that makes no progress

  // The defaults, or all four set to QUILLET_TEST_TIMEOUT_MS milliseconds when that variable is
  // set: a setting meant for tests only.
  static SmtpTimeouts fromEnvironment();
};

class SmtpClient final : public MailTransport {
 public:
  explicit SmtpClient(SmtpTimeouts timeouts = SmtpTimeouts::fromEnvironment());
  SendResult send(const ServerSettings& settings, const Envelope& envelope,
                  MessageSource& message) override;

 private:
  SmtpTimeouts timeouts_;
};

}  // namespace quillet
