#include "submission/submission.h"

#include <string>
#include <utility>

#include "mime/message_composer.h"
#include "submission/submission_plan.h"
#include "system/environment.h"

namespace quillet {
namespace {

// The status of a message that never reached the server because it could not be composed.
constexpr int messageRefusedStatus = 1;

// The reason goes out as exactly one line: line breaks in a server's reply are folded to spaces.
void setFailureReason(std::string* failureReason, std::string reason) {
  if (failureReason != nullptr)
    *failureReason = foldedToOneLine(std::move(reason));
}

// The message of `plan` composed, its warnings printed.
ComposedMessage composeAndWarn(SubmissionPlan& plan, FileSystem& fileSystem, Clock& clock,
                               std::ostream& warnings) {
  // Only exactly "0" turns the pictures off, as only "0" turns TLS off.
  std::optional<std::string> inlineImages = environmentValue("QUILLET_INLINE_IMAGES");
  plan.message.inlineImages = inlineImages != "0";
  ComposedMessage composed = composeMessage(plan.message, fileSystem, clock);
  for (const std::string& warning : composed.warnings)
    warnings << foldedToOneLine(warning) << '\n';
  warnings.flush();
  return composed;
}

}  // namespace

void submitMessage(RunState& state, MailTransport& transport, FileSystem& fileSystem, Clock& clock,
                   std::ostream& out, std::ostream& warnings, std::string* failureReason) {
  setFailureReason(failureReason, {});
  SubmissionPlan plan = planSubmission(state, fileSystem);
  ComposedMessage composed = composeAndWarn(plan, fileSystem, clock, warnings);

  // The progress line comes out even when the message cannot go: the report that follows tells
  // how the send ended. It is flushed so that it shows while the server is being talked to.
  out << "Mail Sending .....\n";
  out.flush();

  if (!composed.ok || !composed.source) {
    state.submissionResult = messageRefusedStatus;
    state.failureKind = composed.localFault ? FailureKind::local : FailureKind::badMessage;
    setFailureReason(failureReason,
                     composed.error.empty() ? "the message could not be composed" : composed.error);
    return;
  }
  SendResult result = transport.send(plan.settings, composed.envelope, *composed.source);
  state.submissionResult = result.status;
  state.failureKind = result.kind;
  if (result.status != 0) {
    setFailureReason(failureReason, result.reason.empty()
                                        ? "the mail server did not take the message"
                                        : std::move(result.reason));
  }
}

void previewMessage(RunState& state, FileSystem& fileSystem, Clock& clock, WritableFile& message,
                    std::ostream& warnings, std::string* failureReason) {
  setFailureReason(failureReason, {});
  PreviewResult& preview = state.preview.value();
  preview.written = false;
  SubmissionPlan plan = planSubmission(state, fileSystem);
  ComposedMessage composed = composeAndWarn(plan, fileSystem, clock, warnings);
  if (!composed.ok || !composed.source) {
    state.failureKind = composed.localFault ? FailureKind::local : FailureKind::badMessage;
    setFailureReason(failureReason,
                     composed.error.empty() ? "the message could not be composed" : composed.error);
    return;
  }
  const std::string where =
      preview.destination == "-" ? "standard output" : "[" + preview.destination + "]";
  std::string error;
  for (;;) {
    std::string_view chunk;
    if (!composed.source->next(&chunk, &error)) {
      state.failureKind = FailureKind::local;
      setFailureReason(failureReason, error);
      return;
    }
    if (chunk.empty())
      break;
    if (!message.write(chunk, &error)) {
      state.failureKind = FailureKind::cannotWrite;
      setFailureReason(failureReason, "cannot write the preview to " + where + ": " + error);
      return;
    }
  }
  if (!message.commit(&error)) {
    state.failureKind = FailureKind::cannotWrite;
    setFailureReason(failureReason, "cannot write the preview to " + where + ": " + error);
    return;
  }
  preview.envelopeFrom = composed.envelope.mailFrom;
  preview.envelopeTo = composed.envelope.recipients;
  preview.written = true;
}

}  // namespace quillet
