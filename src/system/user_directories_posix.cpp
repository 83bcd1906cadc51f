#include "system/user_directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quillet {

std::string userConfigDirectory() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The base directory rules ignore a relative value: it would depend on the working directory.
  if (config != nullptr && config[0] == '/')
    return config;
  std::string home;
  if (const char* value = std::getenv("HOME"); value != nullptr && value[0] != '\0') {
    home = value;
  } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir) {
    home = entry->pw_dir;
  }
  if (home.empty())
    return {};
  while (home.size() > 1 && home.back() == '/')
    home.pop_back();
  return (home == "/" ? "" : home) + "/.config";
}

}  // namespace quillet
