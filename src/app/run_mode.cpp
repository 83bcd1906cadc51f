#include "app/run_mode.h"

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

}  // namespace quillet
