#include "app/driver.h"

#include <memory>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/run_mode.h"
#include "app/usage_screen.h"
#include "options/body_file.h"
#include "options/command_line.h"
#include "options/option_text.h"
#include "options/option_warnings.h"
#include "options/options_file.h"
#include "report/run_report.h"
#include "report/run_state.h"

namespace quillet {
namespace {

// The failure reason as one line, whichever mail layer gave it.
std::string asOneLine(std::string reason) {
  reason = foldedToOneLine(std::move(reason));
  if (reason.empty())
    reason = "the message was not sent";
  return reason;
}

void explainFailure(std::string reason, std::ostream& out, std::ostream& err) {
  out.flush();  // keep what came before ahead of the reason on a shared terminal
  err << asOneLine(std::move(reason)) << '\n';
  err.flush();
}

// Warning lines on `err`, each folded to one line, after what `out` holds so far.
void warn(const std::vector<std::string>& warnings, std::ostream& out, std::ostream& err) {
  if (warnings.empty())
    return;
  out.flush();
  for (const std::string& warning : warnings)
    err << foldedToOneLine(warning) << '\n';
  err.flush();
}

// The status of a run that ended the way that gives `classic` by default and `detailed` with the
// detailed statuses.
int exitStatus(const RunContext& context, int classic, int detailed) {
  return context.detailedExitStatus ? detailed : classic;
}

// The options of a send or a preview: the options file when -inputfile names one, then the
// command line. Messages go to `out`, and why a file cannot be read and the warnings about
// surprising options to context.err. False when the run must end (the message is printed): an
// options file or a body file that cannot be read.
bool readRunOptions(std::span<const std::string> args, RunContext& context, std::ostream& out,
                    MailOptions& options) {
  locateInputFile(args, options);
  std::vector<OptionEntry> entries;
  if (options.inputFileGiven) {
    std::string text;
    if (!readOptionsFile(options.inputFile, context.optionsKey, context.fileSystem, out,
                         context.err, &text))
      return false;
    warnIfPasswordExposed(options.inputFile, text, context.fileSystem, context.err);
    entries = splitOptionText(text);
    if (!applyEntries(entries, options, context.fileSystem, out, context.err))
      return false;
  }
  if (!applyCommandLine(args, options, context.fileSystem, out, context.err))
    return false;
  std::vector<std::string> warnings = optionWarnings(args, entries, options);
  if (!context.quietMissingFiles) {
    if (std::optional<std::string> warning = missingBodyFileWarning(options, context.fileSystem))
      warnings.push_back(std::move(*warning));
  }
  warn(warnings, out, context.err);
  return true;
}

// The warning about a named attachment that was not found, unless QUILLET_QUIET silences it.
void warnIfAttachmentMissing(const RunState& state, const RunContext& context, std::ostream& out) {
  if (!state.attachmentWarning.empty() && !context.quietMissingFiles)
    warn({state.attachmentWarning}, out, context.err);
}

int runSendMode(std::span<const std::string> args, RunContext& context) {
  if (std::optional<std::string> warning = unknownRunModeWarning(args))
    warn({*warning}, context.out, context.err);
  RunState state;
  if (!readRunOptions(args, context, context.out, state.options))
    return exitStatus(context, 1, kExitNoInput);

  std::string failureReason;
  context.submitter.submit(state, context.fileSystem, context.clock, context.out, context.err,
                           &failureReason);
  warnIfAttachmentMissing(state, context, context.out);
  if (state.submissionResult != 0)
    explainFailure(std::move(failureReason), context.out, context.err);
  for (const std::string& notice : state.notices)
    context.err << notice << '\n';
  writeRunReport(state, context.fileSystem, context.clock, context.out);
  // By default a sent message ends with status 1 too: scripts read the outcome from the report
  // and the log.
  return exitStatus(
      context, 1, state.submissionResult == 0 ? kExitOk : detailedFailureStatus(state.failureKind));
}

// Standard output as the destination of a preview.
class StandardOutputFile final : public WritableFile {
 public:
  explicit StandardOutputFile(std::ostream& out) : out_(out) {}
  bool write(std::string_view data, std::string* error) override {
    out_.write(data.data(), static_cast<std::streamsize>(data.size()));
    return checked(error);
  }
  bool commit(std::string* error) override {
    out_.flush();
    return checked(error);
  }

 private:
  bool checked(std::string* error) {
    if (!out_)
      *error = "the output stream failed";
    return static_cast<bool>(out_);
  }
  std::ostream& out_;
};

// A file as the destination of a preview, created only when the first byte of the message is
// ready: a message that cannot be composed leaves no file behind, and an earlier file of that
// name is replaced only once the new one is complete.
class PreviewFile final : public WritableFile {
 public:
  PreviewFile(FileSystem& fileSystem, std::string path)
      : fileSystem_(fileSystem), path_(std::move(path)) {}
  bool write(std::string_view data, std::string* error) override {
    return opened(error) && file_->write(data, error);
  }
  bool commit(std::string* error) override { return opened(error) && file_->commit(error); }

 private:
  bool opened(std::string* error) {
    if (!file_)
      file_ = fileSystem_.createReplacement(path_, error);
    return file_ != nullptr;
  }
  FileSystem& fileSystem_;
  std::string path_;
  std::unique_ptr<WritableFile> file_;
};

// The preview: `args` is "-preview", the destination, then a send-mode command line. With "-" the
// message goes alone to standard output and everything else the run prints to standard error.
int runPreviewMode(std::span<const std::string> args, RunContext& context) {
  const std::string& destination = args[2];
  if (destination != "-" && (destination.empty() || destination[0] == '-')) {
    context.out << "Preview output [" << destination
                << "] must be a file name or - for standard output\n";
    return exitStatus(context, 1, kExitUsage);
  }
  const bool toStandardOutput = destination == "-";
  std::ostream& out = toStandardOutput ? context.err : context.out;

  // The program's own name, then the arguments after the destination, as a send would see them.
  std::vector<std::string> sendArgs{args[0]};
  sendArgs.insert(sendArgs.end(), args.begin() + 3, args.end());

  RunState state;
  if (!readRunOptions(sendArgs, context, out, state.options))
    return exitStatus(context, 1, kExitNoInput);
  state.preview.emplace().destination = destination;

  StandardOutputFile standardOutput(context.out);
  PreviewFile file(context.fileSystem, destination);
  WritableFile& message = toStandardOutput ? static_cast<WritableFile&>(standardOutput) : file;
  std::string failureReason;
  context.submitter.writePreview(state, context.fileSystem, context.clock, message, context.err,
                                 &failureReason);
  warnIfAttachmentMissing(state, context, out);
  if (!state.preview->written)
    explainFailure(std::move(failureReason), out, context.err);
  writeRunReport(state, context.fileSystem, context.clock, out);
  if (state.preview->written)
    return kExitOk;
  return exitStatus(context, 1, detailedFailureStatus(state.failureKind));
}

int runEncryptMode(std::span<const std::string> args, RunContext& context) {
  switch (encryptOptionsFile(args[2], context.optionsKey, context.fileSystem, context.out,
                             context.err)) {
    case EncryptOutcome::written:
      return kExitOk;
    case EncryptOutcome::inputUnreadable:
      return exitStatus(context, 1, kExitNoInput);
    case EncryptOutcome::nothingToScramble:
      return exitStatus(context, 1, kExitDataError);
    case EncryptOutcome::copyUnwritable:
      return exitStatus(context, 1, kExitCantCreate);
  }
  return 1;
}

int runOutboxMode(std::span<const std::string> args, RunContext& context) {
  if (context.outbox == nullptr) {
    context.err << "quillet -outbox: this build of quillet has no outbox\n";
    return 1;
  }
  switch (context.outbox->run(args.subspan(2), context.out, context.err)) {
    case OutboxStatus::done:
      return kExitOk;
    case OutboxStatus::temporaryFailures:
      return exitStatus(context, 1, kExitTempFail);
    case OutboxStatus::leftWaiting:
      return 1;
    case OutboxStatus::usage:
      return exitStatus(context, 1, kExitUsage);
    case OutboxStatus::unusable:
      return exitStatus(context, 1, kExitConfig);
  }
  return 1;
}

}  // namespace

int runQuillet(std::span<const std::string> args, RunContext& context) {
  int status = 1;
  switch (chooseRunMode(args)) {
    case RunMode::usageMode:
      printUsage(context.out);
      status = exitStatus(context, 1, kExitUsage);
      break;
    case RunMode::encryptMode:
      status = runEncryptMode(args, context);
      break;
    case RunMode::oauthLoginMode:
      if (context.oauthLogin == nullptr) {
        context.err << "sign-in failed: this build of quillet has no -oauth-login\n";
        break;
      }
      status = context.oauthLogin->run(args.subspan(2), context.out, context.err);
      break;
    case RunMode::sendMode:
      status = runSendMode(args, context);
      break;
    case RunMode::previewMode:
      status = runPreviewMode(args, context);
      break;
    case RunMode::outboxMode:
      status = runOutboxMode(args, context);
      break;
  }
  context.out.flush();
  context.err.flush();
  return status;
}

}  // namespace quillet
