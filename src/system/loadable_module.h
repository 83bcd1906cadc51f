// Parts of the program that bring large libraries (the mail layer with OpenSSL, and any others
// that only some runs need) are shipped as modules and loaded at the moment a run needs them, so
// that the runs that do not need them start without those libraries.
#pragma once

#include <string>

namespace quillet {

// Loads the module `fileName` shipped with the program and returns the address of its exported
// `symbol`. A symbol given to provideLinkedInSymbol is returned at once, whatever the file; the
// Windows build has nothing else (it never loads a library file). The module is looked for beside the running program (found from the system, never
// from argv[0] or the working directory, so neither can choose which code gets loaded), then in
// the module folder of an installation, found from the program's directory by the relative path
// that the build configuration gives (../lib/quillet, or ../lib/<multiarch>/quillet under /usr).
// The module stays loaded until the process ends. On failure returns null and sets `error` to one
// line with the system's reason, which names the file.
void* loadModuleSymbol(const std::string& fileName, const char* symbol, std::string* error);

// Makes `address` what loadModuleSymbol returns for `symbol`, whatever file it is asked to load:
// for a build that links a module's code into the program instead of shipping it as a file (the
// Windows build is one static program). Call before the first load, from one thread.
void provideLinkedInSymbol(const char* symbol, void* address);

// The address given to provideLinkedInSymbol for `symbol`; null when none was.
void* linkedInSymbol(const char* symbol);

// The directory that holds the running program, without a trailing separator; empty when the
// system cannot tell.
std::string programDirectory();

}  // namespace quillet
