// The key that scrambles and unscrambles options files. The scramble only keeps a password out of
// sight of a casual look at the file; it is not encryption, and anyone with the program (or the
// key) can undo it. Sites that want their own key set QUILLET_OPTIONS_KEY, for writing and reading
// alike: a copy made with one key reads back only with the same key.
#pragma once

#include <string>

namespace quillet {

// The key used when QUILLET_OPTIONS_KEY is not set or is empty.
inline constexpr char kDefaultOptionsKey = '^';

// The key for an environment value as getenv returns it (null when unset): the value when it is
// set and not empty, otherwise the default key. Never empty.
std::string optionsKeyFrom(const char* environmentValue);

// The key of this process: optionsKeyFrom of the variable QUILLET_OPTIONS_KEY.
std::string optionsKeyFromEnvironment();

}  // namespace quillet
