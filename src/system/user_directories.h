// Where this user's settings live on this platform.
#pragma once

#include <string>

namespace quillet {

// The folder for this user's configuration files, without a trailing separator. On POSIX systems
// $XDG_CONFIG_HOME when it is set to an absolute path, otherwise $HOME/.config (the home folder
// from the user database when HOME is not set); on Windows the roaming application data folder
// (%APPDATA%). Empty when none can be found.
std::string userConfigDirectory();

}  // namespace quillet
