#include "submission/submission.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mime/message_composer.h"
#include "outbox/outbox_delivery.h"
#include "outbox/outbox_folder.h"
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

namespace {

// Keeps the message of a send that failed for a reason that may pass, and says so at the end of
// the reason; says why when it cannot be kept.
void keepInOutbox(RunState& state, const SubmissionPlan& plan, ComposedMessage& composed,
                  const SendResult& result, bool tokenStored, const OutboxSettings& outbox,
                  Clock& clock, std::string* failureReason) {
  OutboxFolder folder(outbox.directory);
  OutboxEntry entry;
  entry.created = clock.now();
  entry.settings = plan.settings;
  entry.settings.accessToken.clear();
  // A token stored for the account signs the later send in; the password only when there is none.
  if (tokenStored || !entry.settings.authenticate)
    entry.settings.password.clear();
  entry.envelope = composed.envelope;
  if (!result.deliveredTo.empty()) {
    std::vector<std::string> left;
    for (const std::string& recipient : entry.envelope.recipients) {
      if (std::find(result.deliveredTo.begin(), result.deliveredTo.end(), recipient) ==
          result.deliveredTo.end())
        left.push_back(recipient);
    }
    entry.envelope.recipients = std::move(left);
  }
  entry.logged = loggedSendOf(state);
  entry.state.attempts = 1;
  entry.state.lastAttempt = entry.created;
  entry.state.lastReason = failureReason != nullptr ? *failureReason : result.reason;
  entry.state.mark = result.inDoubt ? EntryMark::inDoubt : EntryMark::waiting;
  std::string reason;
  std::string id;
  if (folder.prepare(&reason))
    id = folder.keep(entry, *composed.source, clock.now(), &reason);
  std::string note;
  if (id.empty()) {
    note = " - not kept in the outbox: " + reason;
  } else if (result.inDoubt) {
    note = " - kept in the outbox " + folder.directory() + " as " + id +
           ", marked as possibly delivered: it is not sent again by itself; quillet -outbox send " +
           id + " sends it, quillet -outbox drop " + id + " drops it";
  } else {
    note = " - kept in the outbox " + folder.directory() + " as " + id +
           ": it goes with the next send to this server and account that gets through, or with "
           "quillet -outbox send";
  }
  setFailureReason(failureReason, (failureReason != nullptr ? *failureReason : "") + note);
}

// The line on standard error that tells what became of the outbox's messages that went along.
std::string takenAlongNotice(const std::vector<EntryOutcome>& outcomes,
                             const OutboxSettings& outbox) {
  std::size_t sent = 0;
  std::size_t moved = 0;
  std::string waiting;
  std::size_t left = 0;
  for (const EntryOutcome& outcome : outcomes) {
    if (outcome.kind == EntryOutcome::Kind::sent) {
      ++sent;
    } else if (outcome.kind == EntryOutcome::Kind::failed ||
               outcome.kind == EntryOutcome::Kind::expired) {
      ++moved;
    } else {
      ++left;
      if (waiting.empty())
        waiting = outcome.reason;
    }
  }
  if (outcomes.empty())
    return {};
  std::string notice = std::to_string(sent) + (sent == 1 ? " message" : " messages") +
                       " waiting in the outbox " + outbox.directory + " went too";
  if (left > 0)
    notice +=
        "; " + std::to_string(left) + " still waiting (quillet -outbox shows why): " + waiting;
  if (moved > 0)
    notice += "; " + std::to_string(moved) + " moved to " +
              OutboxFolder(outbox.directory).failedDirectory();
  return foldedToOneLine(std::move(notice));
}

}  // namespace

void submitMessage(RunState& state, MailTransport& transport, FileSystem& fileSystem, Clock& clock,
                   std::ostream& out, std::ostream& warnings, std::string* failureReason,
                   const OutboxSettings* outbox) {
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
  SendResult result;
  if (outbox != nullptr) {
    // The messages waiting for this server and account go on the same connection after this one.
    OutboxFolder folder(outbox->directory);
    OutboxDelivery delivery(folder, outbox->days, fileSystem, clock);
    std::unique_ptr<TakeAlong> along = delivery.takeAlong(plan.settings);
    result = transport.sendAll(plan.settings, composed.envelope, *composed.source, *along);
    // A failed send says so in its reason already, when it tries to keep its message.
    if (!along->problem().empty() && result.status == 0)
      state.notices.push_back(foldedToOneLine("Warning: " + along->problem()));
    std::string notice = takenAlongNotice(along->outcomes(), *outbox);
    if (!notice.empty())
      state.notices.push_back(std::move(notice));
  } else {
    result = transport.send(plan.settings, composed.envelope, *composed.source);
  }
  state.submissionResult = result.status;
  state.failureKind = result.kind;
  if (result.status != 0) {
    setFailureReason(failureReason, result.reason.empty()
                                        ? "the mail server did not take the message"
                                        : result.reason);
    if (outbox != nullptr && worthKeeping(result))
      keepInOutbox(state, plan, composed, result, result.tokenStored, *outbox, clock,
                   failureReason);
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
