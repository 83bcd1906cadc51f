// The program's arguments as a source of options. `args` is the whole argument list: element 0 is
// the program's own name, which is never examined; the arguments proper start at element 1.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "options/mail_options.h"
#include "options/option_table.h"
#include "system/file_system.h"

namespace quillet {

// Finds the options file: the first argument that contains "-inputfile" anywhere sets
// inputFileGiven, and the argument after it (empty when there is none) becomes inputFile. Later
// arguments containing it are not looked at here. Without such an argument nothing changes.
void locateInputFile(std::span<const std::string> args, MailOptions& options);

// What the arguments set, in order, -inputfile and its value included: an argument that selects a
// row of the option table gives that row the next argument as its value (empty when it is the
// last). The argument used as a value is examined in turn, so "-cc -bcc x" gives cc "-bcc" and
// bcc "x"; such an assignment is marked insideValue, with the option whose value the argument
// was (the argument after any argument that holds "-inputfile" counts as that file's name).
std::vector<OptionAssignment> commandLineAssignments(std::span<const std::string> args);

// Applies commandLineAssignments in order, each replacing what the options file or an earlier
// argument gave. Returns false when a body file exists but cannot be opened: the failure line has
// been printed on `out` and its reason on `err`, and the run must end with exit status 1.
[[nodiscard]] bool applyCommandLine(std::span<const std::string> args, MailOptions& options,
                                    FileSystem& fileSystem, std::ostream& out, std::ostream& err);

}  // namespace quillet
