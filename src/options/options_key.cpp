/*
 * Turns an environment setting into a key string: an unset variable travels as a null pointer and
 * ends, like an empty one, at the one-character default.
 */
#include "options/options_key.h"

#include "system/environment.h"

namespace quillet {

std::string optionsKeyFrom(const char* environmentValue) {
  if (environmentValue == nullptr || *environmentValue == '\0')
    return std::string(1, kDefaultOptionsKey);
  return environmentValue;
}

std::string optionsKeyFromEnvironment() {
  std::optional<std::string> value = environmentValue("QUILLET_OPTIONS_KEY");
  return optionsKeyFrom(value ? value->c_str() : nullptr);
}

}  // namespace quillet
