// What one run does, chosen from the argument count and the first argument alone.
#pragma once

#include <span>
#include <string>

namespace quillet {

enum class RunMode {
  usageMode,       // show the usage screen
  encryptMode,     // write the scrambled copy of an options file
  oauthLoginMode,  // sign in once for token sign-in on later sends
  sendMode,        // read the options and send one message
};

// `args` is the whole argument list, the program's own name first (never examined). In order:
//  - encryptMode when there are at least two arguments and the first contains "-encrypt"
//    anywhere (case counts: "-ENCRYPT" does not);
//  - a mode of kModeWords when the first argument is exactly its word, whatever follows (alone,
//    the mode shows its own usage);
//  - usageMode for at most one argument, whatever it says;
//  - sendMode otherwise.
// Modes that came after -encrypt are chosen by the whole word only, so that no send-mode command
// line that worked before changes its meaning.
RunMode chooseRunMode(std::span<const std::string> args);

}  // namespace quillet
