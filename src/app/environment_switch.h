// Settings that an environment variable switches on with one word, such as
// QUILLET_EXIT_STATUS=detailed or QUILLET_QUIET=missing-files.
#pragma once

#include <string>

namespace quillet {

// Whether `value`, the value of the variable `name` (null when unset), is exactly `word`. Unset or
// empty is off; any other value is off too and sets `warning` to one line that names the variable
// and ends with `whenOff` (what holds instead), since a misspelt value would otherwise go
// unnoticed.
bool environmentSwitch(const char* name, const char* value, const char* word, const char* whenOff,
                       std::string* warning);

// QUILLET_QUIET: the warnings a script may silence, because what they point at can be meant. A
// job whose attachment or body file exists only on some days would otherwise warn on every other
// run (and cron mails each line of it). Every other warning points at a mistake that the command
// line or the options file can put right, and cannot be silenced.
inline bool quietMissingFilesFor(const char* value, std::string* warning) {
  return environmentSwitch("QUILLET_QUIET", value, "missing-files", "no warning is silenced",
                           warning);
}

}  // namespace quillet
