// The entry point of the mail-layer module: the SMTP client behind the submission.
#include "submission/mail_layer_entry.h"

#include "oauth/access_tokens.h"
#include "oauth/http_module.h"
#include "oauth/token_store.h"
#include "smtp/smtp_client.h"
#include "submission/submission.h"

extern "C" __attribute__((visibility("default"))) quillet::Submitter* quilletMailLayer() {
  static quillet::SmtpClient client;
  static quillet::HttpModule http;
  static quillet::StoredAccessTokens tokens(quillet::tokenStoreDirectoryFromEnvironment(), http);
  static quillet::TransportSubmitter submitter(client, &tokens);
  return &submitter;
}
