// The entry point of the mail-layer module: the way each account's messages go (SMTP, or a mail
// API) behind the submission.
#include "submission/mail_layer_entry.h"

#include <memory>

#include "mailapi/account_transport.h"
#include "oauth/access_tokens.h"
#include "oauth/http_module.h"
#include "oauth/token_store.h"
#include "smtp/smtp_client.h"
#include "submission/submission.h"
#include "system/environment.h"
#include "system/standard_streams.h"

namespace {

// The trace that QUILLET_TRACE asks for, opened when the mail layer is first used; a file that
// cannot be opened is said on standard error, and the send goes on without a trace.
quillet::ProtocolTrace& traceFromEnvironment() {
  static std::unique_ptr<quillet::ProtocolTrace> trace = [] {
    std::string warning;
    std::optional<std::string> value = quillet::environmentValue("QUILLET_TRACE");
    std::unique_ptr<quillet::ProtocolTrace> opened =
        quillet::traceFor(value ? value->c_str() : nullptr, &warning);
    if (!warning.empty())
      quillet::standardError() << warning << std::endl;
    return opened;
  }();
  return trace ? *trace : quillet::noTrace();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) quillet::Submitter* quilletMailLayer() {
  static quillet::SmtpClient client(quillet::SmtpTimeouts::fromEnvironment(),
                                    traceFromEnvironment());
  static quillet::HttpModule http;
  static quillet::StoredAccessTokens tokens(quillet::tokenStoreDirectoryFromEnvironment(), http,
                                            std::chrono::minutes(2), &quillet::standardError());
  static quillet::AccountTransport transport(
      client, &tokens, quillet::systemClock(),
      {&http, &traceFromEnvironment(), nullptr, quillet::SmtpTimeouts::fromEnvironment()});
  static quillet::TransportSubmitter submitter(transport);
  return &submitter;
}
