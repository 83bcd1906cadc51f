// The process's environment variables, read (and, for tests, set) as UTF-8 text on every platform.
// The program reads its QUILLET_* settings only through here: on Windows the C library's narrow
// getenv gives the values in the ANSI code page and loses every character outside it.
#pragma once

#include <optional>
#include <string>

namespace quillet {

// The value of the variable `name` (ASCII), as UTF-8; nullopt when it is not set. An empty value
// is a value. Errors: none.
std::optional<std::string> environmentValue(const char* name);

// Sets the variable `name` to `value` (UTF-8) for this process and the ones it starts, or removes
// it when `value` is nullopt. Meant for tests; returns false when the system refuses.
bool setEnvironmentValue(const char* name, const std::optional<std::string>& value);

}  // namespace quillet
