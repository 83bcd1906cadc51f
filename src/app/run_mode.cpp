#include "app/run_mode.h"

#include "options/option_table.h"
#include "submission/submitter.h"

namespace quillet {

RunMode chooseRunMode(std::span<const std::string> args) {
  if (args.size() >= 3 && args[1].find("-encrypt") != std::string::npos)
    return RunMode::encryptMode;
  if (args.size() >= 2 && args[1] == kOauthLoginModeWord)
    return RunMode::oauthLoginMode;
  if (args.size() >= 2 && args[1] == kOutboxModeWord)
    return RunMode::outboxMode;
  if (args.size() < 3)
    return RunMode::usageMode;
  if (args[1] == kPreviewModeWord)
    return RunMode::previewMode;
  return RunMode::sendMode;
}

std::optional<std::string> unknownRunModeWarning(std::span<const std::string> args) {
  if (chooseRunMode(args) != RunMode::sendMode)
    return std::nullopt;
  const std::string& first = args[1];
  if (!first.starts_with('-') || findOption(first) || first.find("-inputfile") != std::string::npos)
    return std::nullopt;
  return "Warning: the first argument \"" + foldedToOneLine(first) +
         "\" is neither a run mode (-encrypt, -preview, -oauth-login, -outbox) nor an option, so "
         "this run "
         "is a send";
}

}  // namespace quillet
