#include "app/driver.h"

#include <string>

#include "app/run_mode.h"
#include "app/usage_screen.h"
#include "options/command_line.h"
#include "options/option_text.h"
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

int runSendMode(std::span<const std::string> args, RunContext& context) {
  RunState state;
  MailOptions& options = state.options;

  locateInputFile(args, options);
  if (options.inputFileGiven) {
    std::string text;
    if (!readOptionsFile(options.inputFile, context.optionsKey, context.fileSystem, context.out,
                         &text))
      return 1;
    if (!applyEntries(splitOptionText(text), options, context.fileSystem, context.out))
      return 1;
  }
  if (!applyCommandLine(args, options, context.fileSystem, context.out))
    return 1;

  std::string failureReason;
  context.submitter.submit(state, context.fileSystem, context.clock, context.out, &failureReason);
  if (state.submissionResult != 0) {
    context.out.flush();  // keep "Mail Sending ....." ahead of the reason on a shared terminal
    context.err << asOneLine(std::move(failureReason)) << '\n';
    context.err.flush();
  }
  writeRunReport(state, context.fileSystem, context.clock, context.out);
  // A sent message ends with status 1 too: scripts read the outcome from the report and the log.
  return 1;
}

}  // namespace

int runQuillet(std::span<const std::string> args, RunContext& context) {
  int status = 1;
  switch (chooseRunMode(args)) {
    case RunMode::usageMode:
      printUsage(context.out);
      break;
    case RunMode::encryptMode:
      status = encryptOptionsFile(args[2], context.optionsKey, context.fileSystem, context.out);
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
  }
  context.out.flush();
  return status;
}

}  // namespace quillet
