// The program's arguments as a source of options. `args` is the whole argument list: element 0 is
// the program's own name, which is never examined; the arguments proper start at element 1.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "options/mail_options.h"
#include "system/file_system.h"

namespace quillet {

// Finds the options file: the first argument that contains "-inputfile" anywhere sets
// inputFileGiven, and the argument after it (empty when there is none) becomes inputFile. Later
// arguments containing it are not looked at here. Without such an argument nothing changes.
void locateInputFile(std::span<const std::string> args, MailOptions& options);

// Applies every argument in order, -inputfile and its value included: an argument that selects a
// row of the option table sets that row's field to the next argument (empty when it is the last),
// replacing what the options file or an earlier argument gave. The argument used as a value is
// examined in turn, so "-cc -bcc x" sets cc to "-bcc" and bcc to "x". Returns false when a body
// file exists but cannot be opened: the failure line has been printed on `out`, and the run must
// end with exit status 1.
[[nodiscard]] bool applyCommandLine(std::span<const std::string> args, MailOptions& options,
                                    FileSystem& fileSystem, std::ostream& out);

}  // namespace quillet
