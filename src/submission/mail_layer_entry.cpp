// The entry point of the mail-layer module (see app/mail_module.h): the SMTP client behind the
// submission.
#include "app/mail_module.h"
#include "delivery/smtp_client.h"
#include "delivery/submission.h"

extern "C" __attribute__((visibility("default"))) quillet::Submitter* quilletMailLayer() {
  static quillet::SmtpClient client;
  static quillet::TransportSubmitter submitter(client);
  return &submitter;
}
