// Where this user's settings live on this platform.
#pragma once

#include <string>

namespace quillet {

// The folder for this user's configuration files, without a trailing separator: here
// $XDG_CONFIG_HOME when it is set to an absolute path, otherwise $HOME/.config (the home folder
// from the user database when HOME is not set). Empty when neither can be found.
std::string userConfigDirectory();

}  // namespace quillet
