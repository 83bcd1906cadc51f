#include "options/options_key.h"

#include <cstdlib>

namespace quillet {

std::string optionsKeyFrom(const char* environmentValue) {
  if (environmentValue == nullptr || *environmentValue == '\0')
    return std::string(1, kDefaultOptionsKey);
  return environmentValue;
}

std::string optionsKeyFromEnvironment() {
  return optionsKeyFrom(std::getenv("QUILLET_OPTIONS_KEY"));
}

}  // namespace quillet
