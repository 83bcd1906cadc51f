// What one run does, chosen from the argument count and the first argument alone.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace quillet {

enum class RunMode {
  usageMode,       // show the usage screen
  encryptMode,     // write the scrambled copy of an options file
  sendMode,        // read the options and send one message
  previewMode,     // read the options and write the message out instead of sending it
  oauthLoginMode,  // sign in once, so that later sends sign in with a token
  outboxMode,      // list or send the messages that wait in the outbox
};

// The first arguments that select these modes, exactly as they stand (no substring rule, so that
// no send-mode command line changes meaning).
inline constexpr const char* kPreviewModeWord = "-preview";
inline constexpr const char* kOauthLoginModeWord = "-oauth-login";
inline constexpr const char* kOutboxModeWord = "-outbox";

// `args` is the whole argument list, the program's own name first (never examined). In order:
//  - encryptMode when there are at least two arguments and the first contains "-encrypt"
//    anywhere (case counts: "-ENCRYPT" does not);
//  - oauthLoginMode when the first argument is exactly kOauthLoginModeWord, even alone (the mode
//    then shows its own usage);
//  - outboxMode when the first argument is exactly kOutboxModeWord, even alone (it then lists);
//  - usageMode for at most one argument, whatever it says;
//  - previewMode when the first argument is exactly kPreviewModeWord;
//  - sendMode otherwise.
RunMode chooseRunMode(std::span<const std::string> args);

// For a send whose first argument starts with a hyphen but is neither a run mode nor an option
// (nor -inputfile), as a mistyped "-decrypt" or "-Preview": one warning line, since such a run
// still sends, or tries to, and appends a log record. Nothing for any other argument list.
std::optional<std::string> unknownRunModeWarning(std::span<const std::string> args);

}  // namespace quillet
