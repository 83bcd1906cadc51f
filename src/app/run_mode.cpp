#include "app/run_mode.h"

#include <string_view>
#include <utility>

namespace quillet {
namespace {

// The run modes chosen by a first argument that is exactly their word.
constexpr std::pair<std::string_view, RunMode> kModeWords[] = {
    {"-oauth-login", RunMode::oauthLoginMode},
};

}  // namespace

RunMode chooseRunMode(std::span<const std::string> args) {
  if (args.size() >= 3 && args[1].find("-encrypt") != std::string::npos)
    return RunMode::encryptMode;
  if (args.size() >= 2) {
    for (const auto& [word, mode] : kModeWords) {
      if (args[1] == word)
        return mode;
    }
  }
  if (args.size() < 3)
    return RunMode::usageMode;
  return RunMode::sendMode;
}

}  // namespace quillet
