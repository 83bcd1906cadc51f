// The entry point of the mail-layer module: the way each account's messages go (SMTP, or a mail
// API) behind the submission.
#include "submission/mail_layer_entry.h"

#include <memory>

#include "mailapi/account_transport.h"
#include "oauth/access_tokens.h"
#include "oauth/http_module.h"
#include "oauth/token_store.h"
#include "outbox/outbox_command.h"
#include "smtp/smtp_client.h"
#include "submission/submission.h"
#include "system/clock.h"
#include "system/environment.h"
#include "system/file_system.h"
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

// What the submission and the -outbox run mode send with: the way each account's messages go, over
// the SMTP client and the token store.
struct MailLayer {
  quillet::SmtpClient client{quillet::SmtpTimeouts::fromEnvironment(), traceFromEnvironment()};
  quillet::HttpModule http;
  quillet::StoredAccessTokens tokens{quillet::tokenStoreDirectoryFromEnvironment(), http,
                                     std::chrono::minutes(2), &quillet::standardError()};
  quillet::AccountTransport transport{
      client,
      &tokens,
      quillet::systemClock(),
      {&http, &traceFromEnvironment(), nullptr, quillet::SmtpTimeouts::fromEnvironment()}};
};

MailLayer& mailLayer() {
  static MailLayer layer;
  return layer;
}

// QUILLET_OUTBOX and QUILLET_OUTBOX_DAYS, read once; a value that cannot be used is said on
// standard error when there is an outbox.
const quillet::OutboxSettings& outboxSettings() {
  static quillet::OutboxSettings settings = [] {
    std::string warning;
    quillet::OutboxSettings read = quillet::outboxSettingsFromEnvironment(&warning);
    if (!warning.empty() && !read.directory.empty())
      quillet::standardError() << warning << std::endl;
    return read;
  }();
  return settings;
}

class MachineOutbox final : public quillet::OutboxCommand {
 public:
  quillet::OutboxStatus run(std::span<const std::string> args, std::ostream& out,
                            std::ostream& err) override {
    MailLayer& layer = mailLayer();
    quillet::OutboxContext context{outboxSettings(),
                                   layer.transport,
                                   quillet::realFileSystem(),
                                   quillet::systemClock(),
                                   out,
                                   err};
    return quillet::runOutbox(args, context);
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) quillet::Submitter* quilletMailLayer() {
  MailLayer& layer = mailLayer();
  const quillet::OutboxSettings& outbox = outboxSettings();
  static quillet::TransportSubmitter submitter(layer.transport,
                                               outbox.directory.empty() ? nullptr : &outbox);
  return &submitter;
}

extern "C" __attribute__((visibility("default"))) quillet::OutboxCommand* quilletOutbox() {
  static MachineOutbox outbox;
  return &outbox;
}
