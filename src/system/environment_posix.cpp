#include "system/environment.h"

#include <stdlib.h>

namespace quillet {

std::optional<std::string> environmentValue(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

bool setEnvironmentValue(const char* name, const std::optional<std::string>& value) {
  return (value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name)) == 0;
}

}  // namespace quillet
