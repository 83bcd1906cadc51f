// The arguments the program was started with, as UTF-8 text on every platform.
#pragma once

#include <string>
#include <vector>

namespace quillet {

// The program's arguments, its own name first, from what main() received. On POSIX systems these
// are argv's bytes unchanged. On Windows argv holds the ANSI code page's rendering, which loses
// every character outside it, so the command line is read again from the system as UTF-16 and
// split by the same rules, then converted to UTF-8; argv is used only when that fails.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace quillet
