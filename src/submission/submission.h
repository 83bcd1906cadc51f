// The submission of a send-mode run: options in, one message handed to the mail transport.
#pragma once

#include <ostream>

#include "outbox/outbox_settings.h"
#include "report/run_state.h"
#include "smtp/mail_transport.h"
#include "submission/submitter.h"
#include "system/clock.h"
#include "system/file_system.h"

namespace quillet {

// Sends the message that state.options describe through `transport` (see planSubmission for how
// the options become settings and message; the transport decides how the account signs in).
// Rewrites options.userName and options.from (each falls back on the other) and
// options.attachment (completed to an absolute path, or marked " !!Not Foud!!"), sets
// state.attachmentFound, state.attachmentSize and state.submissionResult, and prints "Mail Sending
// .....\n" to `out` right before the send, also when the message cannot go; before it, one line on
// `warnings` for each picture of an HTML body that stays as it is (mime/inline_images.h; none with
// QUILLET_INLINE_IMAGES=0, which sends the HTML exactly as it is). Errors: a message the composer
// refuses (no sender, no recipient, a malformed address) is not handed to the transport and gives
// submissionResult 1; a failed send gives the transport's nonzero status. Either way
// `failureReason` (may be null) receives one line saying why, never the password or a token; it
// is emptied on success. Never ends the process.
//
// With an outbox (`outbox` not null), a send that fails for a reason that may pass (worthKeeping)
// keeps its message there, as composed, and the reason says where and how it will go; one that
// succeeds takes the outbox's waiting messages for the same server and account along on its
// connection, and state.notices gets one line saying how many went.
void submitMessage(RunState& state, MailTransport& transport, FileSystem& fileSystem, Clock& clock,
                   std::ostream& out, std::ostream& warnings, std::string* failureReason,
                   const OutboxSettings* outbox = nullptr);

// The message that submitMessage would send, written to `message` instead (the contract of
// Submitter::writePreview). Nothing connects anywhere.
void previewMessage(RunState& state, FileSystem& fileSystem, Clock& clock, WritableFile& message,
                    std::ostream& warnings, std::string* failureReason);

// submitMessage over one transport, as the Submitter a run works with. Borrows `transport` and
// `outbox` (may be null: no outbox).
class TransportSubmitter final : public Submitter {
 public:
  explicit TransportSubmitter(MailTransport& transport, const OutboxSettings* outbox = nullptr)
      : transport_(transport), outbox_(outbox) {}
  void submit(RunState& state, FileSystem& fileSystem, Clock& clock, std::ostream& out,
              std::ostream& warnings, std::string* failureReason) override {
    submitMessage(state, transport_, fileSystem, clock, out, warnings, failureReason, outbox_);
  }
  void writePreview(RunState& state, FileSystem& fileSystem, Clock& clock, WritableFile& message,
                    std::ostream& warnings, std::string* failureReason) override {
    previewMessage(state, fileSystem, clock, message, warnings, failureReason);
  }

 private:
  MailTransport& transport_;
  const OutboxSettings* outbox_;
};

}  // namespace quillet
