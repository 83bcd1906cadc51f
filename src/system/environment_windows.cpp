#include "system/environment.h"

#include <stdlib.h>

#include "system/wide_text.h"

namespace quillet {

std::optional<std::string> environmentValue(const char* name) {
  const wchar_t* value = ::_wgetenv(widenedText(name).c_str());
  if (value == nullptr)
    return std::nullopt;
  return narrowedText(value);
}

bool setEnvironmentValue(const char* name, const std::optional<std::string>& value) {
  // The C runtime keeps its own copy of the environment, which _wgetenv reads; _wputenv_s changes
  // that copy and the process's. An empty value removes the variable there: Windows keeps no
  // empty variables in the C runtime.
  std::wstring wideValue = value ? widenedText(*value) : std::wstring();
  return ::_wputenv_s(widenedText(name).c_str(), wideValue.c_str()) == 0;
}

}  // namespace quillet
