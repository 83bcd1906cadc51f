// What one run does, chosen from the argument count and the first argument alone.
#pragma once

#include <span>
#include <string>

namespace quillet {

enum class RunMode {
  usageMode,    // show the usage screen
  encryptMode,  // write the scrambled copy of an options file
  sendMode,     // read the options and send one message
};

// `args` is the whole argument list, the program's own name first (never examined). At most one
// argument: usageMode, whatever it says. Otherwise encryptMode when the first argument contains
// "-encrypt" anywhere (case counts: "-ENCRYPT" does not), else sendMode.
RunMode chooseRunMode(std::span<const std::string> args);

}  // namespace quillet
