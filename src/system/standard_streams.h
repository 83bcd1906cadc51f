// Standard output and standard error as the program writes to them: every message, the usage
// screen and the run report go through these two streams, never through the C library's stdout.
#pragma once

#include <ostream>

namespace quillet {

// The streams of this process, valid until it ends. On POSIX systems they are std::cout and
// std::cerr and pass bytes through unchanged. On Windows each line feed not already preceded by a
// carriage return is written as CR LF, as a text file there has it (a message written whole with
// CR LF, as a preview is, passes unchanged); a stream that is a console gets the UTF-8 text as
// UTF-16 (WriteConsoleW), so that every character shows whatever the console's code page; a
// redirected stream gets the UTF-8 bytes.
std::ostream& standardOutput();
std::ostream& standardError();

}  // namespace quillet
