// What one run does, chosen from the argument count and the first argument alone.
#pragma once

#include <span>
#include <string>

namespace quillet {

enum class RunMode {
  usageMode,    // show the usage screen
  encryptMode,  // write the scrambled copy of an options file
  sendMode,     // read the options and send one message
  previewMode,  // read the options and write the message out instead of sending it
};

// The first argument that selects the preview, exactly as it stands (no substring rule, so that
// no send-mode command line changes meaning).
inline constexpr const char* kPreviewModeWord = "-preview";

// `args` is the whole argument list, the program's own name first (never examined). At most one
// argument: usageMode, whatever it says. Otherwise encryptMode when the first argument contains
// "-encrypt" anywhere (case counts: "-ENCRYPT" does not); previewMode when it is exactly
// kPreviewModeWord; else sendMode.
RunMode chooseRunMode(std::span<const std::string> args);

}  // namespace quillet
