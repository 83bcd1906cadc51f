// Showing an address to the person at the machine in their web browser, where there is one.
#pragma once

#include <string>

namespace quillet {

// Asks the desktop to open `url` (an https address the program built) in the user's browser, and
// returns at once. Returns false when there is no desktop session to ask (a server, a remote
// shell) or the request cannot be made; the caller has printed the address anyway. The address is
// handed over as one argument, never through a command interpreter; on Windows only an http or
// https address goes to the desktop, which would open a program's name as readily.
bool openInBrowser(const std::string& url);

}  // namespace quillet
